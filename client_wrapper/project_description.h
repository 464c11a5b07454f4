// ProjectDescription: where the application's assets, ICU data and compiled
// code lie, and what its entry point is given. A plain value: copied into the
// window that starts the engine with it.
//
// Paths are built by appending fixed suffixes to a base directory exactly as
// given (no separator added, nothing normalised or made absolute), so the
// base "data" yields "data\lattice_assets", "data\icudtl.dat", "data\app.so".
#ifndef CLIENT_WRAPPER_PROJECT_DESCRIPTION_H_
#define CLIENT_WRAPPER_PROJECT_DESCRIPTION_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lattice {

class ProjectDescription {
 public:
  // The three engine settings are handed to the engine untouched; the host
  // never changes them from 0.
  using EngineSettings = std::array<int32_t, 3>;

  explicit ProjectDescription(const std::wstring& base_directory);

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }
  // Empty selects the application's default entry point.
  const std::string& entrypoint() const { return entrypoint_; }
  const std::vector<std::string>& entrypoint_arguments() const { return entrypoint_arguments_; }
  const EngineSettings& engine_settings() const { return engine_settings_; }

  void set_entrypoint_arguments(std::vector<std::string> arguments) {
    entrypoint_arguments_ = std::move(arguments);
  }

 private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string entrypoint_;
  std::vector<std::string> entrypoint_arguments_;
  EngineSettings engine_settings_{0, 0, 0};
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_PROJECT_DESCRIPTION_H_
