// PluginRegistrar: what a plugin registered against one embedding registrar
// handle gets: a messenger for its channels, a texture registrar and a place
// that keeps the plugin objects alive.
//
// Owns its messenger, texture registrar and plugins; the handle belongs to
// the embedding interface. Destruction order: plugins, then the messenger,
// then the texture registrar, so a plugin may still use both while it goes.
// Main thread only.
#ifndef CLIENT_WRAPPER_PLUGIN_REGISTRAR_H_
#define CLIENT_WRAPPER_PLUGIN_REGISTRAR_H_

#include <memory>
#include <set>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/plugin.h"
#include "client_wrapper/texture_registrar_impl.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class PluginRegistrar {
 public:
  explicit PluginRegistrar(LatticeDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* GetMessenger() { return messenger_.get(); }
  TextureRegistrar* GetTextureRegistrar() { return texture_registrar_.get(); }

  // Keeps `plugin` until this registrar is destroyed.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  LatticeDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys every plugin now; derived destructors call it so that plugins go
  // before anything the derived class holds.
  void ClearPlugins();

 private:
  LatticeDesktopPluginRegistrarRef registrar_;  // not owned
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::unique_ptr<TextureRegistrarImpl> texture_registrar_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_PLUGIN_REGISTRAR_H_
