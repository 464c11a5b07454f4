#include "client_wrapper/registrar_directory.h"

#include <map>
#include <memory>

namespace lattice {
namespace {

using Directory =
    std::map<LatticeDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrarWindows>>;

Directory& TheDirectory() {
  // Never destroyed: registrars may be forgotten during process exit.
  static Directory* directory = new Directory();
  return *directory;
}

}  // namespace

PluginRegistrarWindows* WrapperFor(LatticeDesktopPluginRegistrarRef registrar) {
  auto wrapper = std::make_unique<PluginRegistrarWindows>(registrar);
  // A spare wrapper for a known handle is destroyed at once by emplace.
  auto entry = TheDirectory().emplace(registrar, std::move(wrapper)).first;
  LatticeDesktopPluginRegistrarSetDestructionHandler(registrar, &ForgetRegistrar);
  return entry->second.get();
}

void ForgetRegistrar(LatticeDesktopPluginRegistrarRef registrar) {
  // Extracted first: the wrapper's plugins may reach the directory while they
  // are destroyed.
  Directory::node_type node = TheDirectory().extract(registrar);
}

}  // namespace lattice
