/*
 * Adds the engine's view to a plugin registrar, wrapping it only when the registrar reports one.
 */
#include "client_wrapper/plugin_registrar_windows.h"

namespace lattice {

PluginRegistrarWindows::PluginRegistrarWindows(LatticeDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar) {
  LatticeDesktopViewRef view = LatticeDesktopPluginRegistrarGetView(registrar);
  if (view != nullptr) {
    view_ = std::make_unique<LatticeView>(view);
  }
}

// Plugins are destroyed here, while view_ still exists.
PluginRegistrarWindows::~PluginRegistrarWindows() { ClearPlugins(); }

}  // namespace lattice
