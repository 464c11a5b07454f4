// PluginRegistrar: the object behind a LatticeDesktopPluginRegistrarRef, one
// per plugin name and engine. PluginRegistrars: the engine's set of them.
//
// A registrar lives from the first request for its name until the engine is
// destroyed. Then the registrars end in reverse order of creation (the last
// requested first); each one's destruction handler is called once, while the
// registrar, the engine's messenger handle and texture registrar are still
// valid, and the registrar is freed after its handler returns. A handler
// that throws is reported on standard error (guarded_call.h) and the rest
// still end.
// Platform thread only.
#ifndef EMBEDDING_STANDIN_PLUGIN_REGISTRARS_H_
#define EMBEDDING_STANDIN_PLUGIN_REGISTRARS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"

namespace lattice_standin {

class PluginRegistrar {
 public:
  PluginRegistrar(std::string name, LatticeDesktopMessengerRef messenger,
                  LatticeDesktopTextureRegistrarRef textures,
                  std::function<LatticeDesktopViewRef()> view);
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  LatticeDesktopPluginRegistrarRef ref() {
    return reinterpret_cast<LatticeDesktopPluginRegistrarRef>(this);
  }
  static PluginRegistrar* FromRef(LatticeDesktopPluginRegistrarRef ref) {
    return reinterpret_cast<PluginRegistrar*>(ref);
  }

  const std::string& name() const { return name_; }
  LatticeDesktopMessengerRef messenger() const { return messenger_; }
  LatticeDesktopTextureRegistrarRef textures() const { return textures_; }
  // The engine's view, or null while the engine has none.
  LatticeDesktopViewRef view() const { return view_(); }
  void SetDestructionHandler(LatticeDesktopOnPluginRegistrarDestroyed handler) {
    destruction_handler_ = handler;
  }
  // Calls the destruction handler, if any.
  void NotifyDestroyed();

 private:
  std::string name_;
  LatticeDesktopMessengerRef messenger_;
  LatticeDesktopTextureRegistrarRef textures_;
  std::function<LatticeDesktopViewRef()> view_;
  LatticeDesktopOnPluginRegistrarDestroyed destruction_handler_ = nullptr;
};

class PluginRegistrars {
 public:
  PluginRegistrars(LatticeDesktopMessengerRef messenger, LatticeDesktopTextureRegistrarRef textures,
                   std::function<LatticeDesktopViewRef()> view);
  ~PluginRegistrars();
  PluginRegistrars(const PluginRegistrars&) = delete;
  PluginRegistrars& operator=(const PluginRegistrars&) = delete;

  // The registrar of `name`, created on the first request.
  PluginRegistrar* Get(const std::string& name);
  // Ends every registrar as described above. Idempotent.
  void DestroyAll();

 private:
  LatticeDesktopMessengerRef messenger_;
  LatticeDesktopTextureRegistrarRef textures_;
  std::function<LatticeDesktopViewRef()> view_;
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;  // in order of creation
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_PLUGIN_REGISTRARS_H_
