/*
 * Derives every path from one base directory by plain string concatenation, so an empty base gives
 * paths that start with a lone backslash, such as \lattice_assets.
 */
#include "client_wrapper/project_description.h"

namespace lattice {

ProjectDescription::ProjectDescription(const std::wstring& base_directory)
    : assets_path_(base_directory + L"\\lattice_assets"),
      icu_data_path_(base_directory + L"\\icudtl.dat"),
      aot_library_path_(base_directory + L"\\app.so") {}

}  // namespace lattice
