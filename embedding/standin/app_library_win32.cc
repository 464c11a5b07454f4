/*
 * Loads the application library with LoadLibraryExW and resolves its entry with GetProcAddress. A
 * module that loads but lacks the export is freed before returning.
 */
#include <windows.h>

#include "embedding/standin/app_library.h"

namespace lattice_standin {

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::filesystem::path& path,
                                             const std::string& entry_name, std::string* error) {
  // An absolute path keeps the loader from searching elsewhere for a library
  // of the same name.
  std::error_code ignored;
  // The error_code overload does not throw. If the path cannot be made absolute, the result is
  // empty and the given path is used as it stands.
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  // LOAD_WITH_ALTERED_SEARCH_PATH, given an absolute path, makes the loader look for the library's
  // dependencies starting in that library's own folder.
  HMODULE module = LoadLibraryExW(absolute.empty() ? path.c_str() : absolute.c_str(), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = "could not be loaded (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  FARPROC entry = GetProcAddress(module, entry_name.c_str());
  if (entry == nullptr) {
    FreeLibrary(module);
    *error = "does not export the entry point " + entry_name;
    return nullptr;
  }
  return std::unique_ptr<AppLibrary>(
      new AppLibrary(module, reinterpret_cast<LatticeAppEntry>(reinterpret_cast<void*>(entry))));
}

AppLibrary::~AppLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

}  // namespace lattice_standin
