/*
 * Loads the application library with dlopen and resolves its entry export with dlsym. The handle
 * stays open until the AppLibrary that owns it is destroyed.
 */
#include <dlfcn.h>

#include "embedding/standin/app_library.h"

namespace lattice_standin {

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::filesystem::path& path,
                                             const std::string& entry_name, std::string* error) {
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved dependencies fails
  // here rather than partway through a run. RTLD_LOCAL keeps its symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = std::string("could not be loaded (") + (reason != nullptr ? reason : "unknown") + ")";
    return nullptr;
  }
  void* entry = dlsym(handle, entry_name.c_str());
  if (entry == nullptr) {
    // No AppLibrary will own this handle, so it is closed before returning.
    dlclose(handle);
    *error = "does not export the entry point " + entry_name;
    return nullptr;
  }
  return std::unique_ptr<AppLibrary>(
      new AppLibrary(handle, reinterpret_cast<LatticeAppEntry>(entry)));
}

AppLibrary::~AppLibrary() { dlclose(handle_); }

}  // namespace lattice_standin
