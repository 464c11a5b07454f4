#include "nimbus_core_plugin/lattice_nimbus_plugin.h"

#include "app/log.h"

void RegisterLatticeNimbusPlugin(const std::string& plugin_name, LatticeNimbusPlugin* plugin) {
  if (plugin == nullptr) {
    // Every request would call it: a null entry is never stored.
    nimbus::LogWarning("No Nimbus plugin given for %s: its registration is removed.",
                       plugin_name.c_str());
    nimbus_core_windows::NimbusPluginRegistry().erase(plugin_name);
    return;
  }
  nimbus_core_windows::NimbusPluginRegistry()[plugin_name] = plugin;
}

namespace nimbus_core_windows {

NimbusPluginMap& NimbusPluginRegistry() {
  // Never destroyed: plugins may be asked for their constants until the end.
  static NimbusPluginMap* const registry = new NimbusPluginMap;
  return *registry;
}

}  // namespace nimbus_core_windows
