// PluginRegistry: hands out the embedding registrar for a plugin name. The
// engine is the registry the plugin registrant uses.
#ifndef CLIENT_WRAPPER_PLUGIN_REGISTRY_H_
#define CLIENT_WRAPPER_PLUGIN_REGISTRY_H_

#include <string>

#include "embedding/lattice_windows.h"

namespace lattice {

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;

  // The registrar for `plugin_name`, or null. The handle belongs to the
  // embedding interface.
  virtual LatticeDesktopPluginRegistrarRef GetPluginRegistrar(const std::string& plugin_name) = 0;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_PLUGIN_REGISTRY_H_
