#include "embedding/standin/plugin_registrars.h"

#include <utility>

#include "embedding/standin/guarded_call.h"

namespace lattice_standin {

PluginRegistrar::PluginRegistrar(std::string name, LatticeDesktopMessengerRef messenger,
                                 LatticeDesktopTextureRegistrarRef textures,
                                 std::function<LatticeDesktopViewRef()> view)
    : name_(std::move(name)), messenger_(messenger), textures_(textures), view_(std::move(view)) {}

void PluginRegistrar::NotifyDestroyed() {
  LatticeDesktopOnPluginRegistrarDestroyed handler = destruction_handler_;
  destruction_handler_ = nullptr;
  if (handler != nullptr) {
    // The registrars still to end must hear of it, whatever this one threw.
    GuardedCall("a plugin registrar's destruction handler", [&] { handler(ref()); });
  }
}

PluginRegistrars::PluginRegistrars(LatticeDesktopMessengerRef messenger,
                                   LatticeDesktopTextureRegistrarRef textures,
                                   std::function<LatticeDesktopViewRef()> view)
    : messenger_(messenger), textures_(textures), view_(std::move(view)) {}

PluginRegistrars::~PluginRegistrars() { DestroyAll(); }

PluginRegistrar* PluginRegistrars::Get(const std::string& name) {
  for (const auto& registrar : registrars_) {
    if (registrar->name() == name) {
      return registrar.get();
    }
  }
  registrars_.push_back(std::make_unique<PluginRegistrar>(name, messenger_, textures_, view_));
  return registrars_.back().get();
}

void PluginRegistrars::DestroyAll() {
  // One at a time from the back: a handler may still look at the registrars
  // created before its own, which stay in the list until their turn.
  while (!registrars_.empty()) {
    std::unique_ptr<PluginRegistrar> last = std::move(registrars_.back());
    registrars_.pop_back();
    last->NotifyDestroyed();
  }
}

}  // namespace lattice_standin
