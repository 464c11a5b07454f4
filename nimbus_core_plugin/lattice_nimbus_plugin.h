// LatticeNimbusPlugin: the interface of the other Nimbus plugins of the
// application. Each registers itself, by name, with RegisterLatticeNimbusPlugin
// (an exported entry, so that plugins in other libraries can find it); the
// bridge then puts each plugin's constants for an app into every description
// of that app it sends, and tells every plugin when the core is initialised
// again.
//
// NimbusPluginRegistry is the process-wide directory of those plugins: name ->
// plugin, not owned, never null. Created on first use, kept until the process
// ends; the bridge itself never removes or destroys an entry, so a registered
// plugin must live as long as the bridge may use it, or until its name is
// registered again with no plugin. No lock: plugins register, and the bridge
// reads, on the platform thread. A plugin may register or remove plugins
// while the bridge calls it (see ResponseForApp in nimbus_core_plugin.h).
#ifndef NIMBUS_CORE_PLUGIN_LATTICE_NIMBUS_PLUGIN_H_
#define NIMBUS_CORE_PLUGIN_LATTICE_NIMBUS_PLUGIN_H_

#include <string>
#include <unordered_map>

#include "client_wrapper/encodable_value.h"
#include "nimbus_core_plugin/plugin_export.h"

namespace nimbus {
class App;
}  // namespace nimbus

class LatticeNimbusPlugin {
 public:
  // The bridge never destroys a plugin; the destructor is for its owner.
  virtual ~LatticeNimbusPlugin() = default;

  // The plugin's constants for the app, sent to the application with it.
  virtual lattice::EncodableMap PluginConstantsForApp(const nimbus::App& app) = 0;

  // The application has initialised the core once more (after a restart of
  // its side, for instance); earlier state it holds may be stale.
  virtual void DidReinitializeCore() = 0;
};

// Stores the plugin under the name, replacing an earlier one of that name.
// Nothing is called on the plugin now. A null plugin removes the name's entry
// (if any) and writes one warning-level log line.
NIMBUS_CORE_PLUGIN_EXPORT void RegisterLatticeNimbusPlugin(const std::string& plugin_name,
                                                           LatticeNimbusPlugin* plugin);

namespace nimbus_core_windows {

using NimbusPluginMap = std::unordered_map<std::string, LatticeNimbusPlugin*>;

// The registered plugins; the iteration order is the map's own.
NimbusPluginMap& NimbusPluginRegistry();

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_LATTICE_NIMBUS_PLUGIN_H_
