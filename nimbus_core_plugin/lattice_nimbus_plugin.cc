#include "nimbus_core_plugin/lattice_nimbus_plugin.h"

void RegisterLatticeNimbusPlugin(const std::string& plugin_name, LatticeNimbusPlugin* plugin) {
  nimbus_core_windows::NimbusPluginRegistry()[plugin_name] = plugin;
}

namespace nimbus_core_windows {

NimbusPluginMap& NimbusPluginRegistry() {
  // Never destroyed: plugins may be asked for their constants until the end.
  static NimbusPluginMap* const registry = new NimbusPluginMap;
  return *registry;
}

}  // namespace nimbus_core_windows
