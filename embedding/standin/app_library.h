// AppLibrary: the loaded application library (data\app.so) and its entry
// function. Unloads the library when destroyed; destroy it only once no
// application code can run any more.
#ifndef EMBEDDING_STANDIN_APP_LIBRARY_H_
#define EMBEDDING_STANDIN_APP_LIBRARY_H_

#include <filesystem>
#include <memory>
#include <string>

#include "embedding/standin/lattice_app.h"

namespace lattice_standin {

class AppLibrary {
 public:
  // The library at `path` with its export `entry_name`; null, and the reason
  // in `error`, when it cannot be loaded or lacks the export.
  static std::unique_ptr<AppLibrary> Load(const std::filesystem::path& path,
                                          const std::string& entry_name, std::string* error);
  ~AppLibrary();
  AppLibrary(const AppLibrary&) = delete;
  AppLibrary& operator=(const AppLibrary&) = delete;

  LatticeAppEntry entry() const { return entry_; }

 private:
  AppLibrary(void* handle, LatticeAppEntry entry) : handle_(handle), entry_(entry) {}

  void* handle_;
  LatticeAppEntry entry_;
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_APP_LIBRARY_H_
