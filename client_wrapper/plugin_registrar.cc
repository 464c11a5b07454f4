/*
 * Wraps an embedding plugin registrar, building a messenger and a texture registrar from it and
 * owning the plugins added to it. Destruction removes the plugins before resetting the messenger
 * and texture registrar they may use.
 */
#include "client_wrapper/plugin_registrar.h"

#include <utility>

namespace lattice {

PluginRegistrar::PluginRegistrar(LatticeDesktopPluginRegistrarRef registrar)
    : registrar_(registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          LatticeDesktopPluginRegistrarGetMessenger(registrar))),
      texture_registrar_(std::make_unique<TextureRegistrarImpl>(
          LatticeDesktopRegistrarGetTextureRegistrar(registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  ClearPlugins();
  messenger_.reset();
  texture_registrar_.reset();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() {
  // Moved out first so that a plugin's destructor finds a consistent set.
  std::set<std::unique_ptr<Plugin>> plugins = std::move(plugins_);
  // A moved-from set is valid but unspecified, so clear() makes sure plugins_ is empty.
  plugins_.clear();
  plugins.clear();
}

}  // namespace lattice
