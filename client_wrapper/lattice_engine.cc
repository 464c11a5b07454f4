/*
 * Wraps the embedding engine's C interface. The constructor creates the engine from the project's
 * record and, on success, a messenger around its handle. The destructor destroys the engine unless
 * ownership was released. The next-frame callable is kept here and run by a static function that
 * the engine calls with this object as user data.
 */
#include "client_wrapper/lattice_engine.h"

#include <iostream>
#include <utility>
#include <vector>

#include "client_wrapper/callback_guard.h"
#include "client_wrapper/engine_properties.h"

namespace lattice {

LatticeEngine::LatticeEngine(const ProjectDescription& project) {
  // Holds the argument pointers the record refers to until the create call returns.
  std::vector<const char*> argv;
  const LatticeDesktopEngineProperties properties = FillEngineProperties(project, &argv);
  engine_ = LatticeDesktopEngineCreate(&properties);
  if (engine_ != nullptr) {
    messenger_ = std::make_unique<BinaryMessengerImpl>(LatticeDesktopEngineGetMessenger(engine_));
  }
}

LatticeEngine::~LatticeEngine() {
  if (engine_ != nullptr && owns_engine_) {
    LatticeDesktopEngineDestroy(engine_);
  }
  engine_ = nullptr;
}

LatticeDesktopPluginRegistrarRef LatticeEngine::GetPluginRegistrar(
    const std::string& plugin_name) {
  if (engine_ == nullptr) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't running; call Run first."
              << std::endl;
    return nullptr;
  }
  return LatticeDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

LatticeDesktopEngineRef LatticeEngine::ReleaseOwnership() {
  owns_engine_ = false;
  return engine_;
}

void LatticeEngine::ReloadSystemFonts() {
  if (engine_ != nullptr) {
    LatticeDesktopEngineReloadSystemFonts(engine_);
  }
}

void LatticeEngine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
  // When not running, nothing is registered, so the stored callable never runs.
  if (engine_ != nullptr) {
    LatticeDesktopEngineSetNextFrameCallback(engine_, &LatticeEngine::OnNextFrame, this);
  }
}

void LatticeEngine::OnNextFrame(void* user_data) {
  auto* self = static_cast<LatticeEngine*>(user_data);
  // Taken out before the call: the callable may set the next one, or close
  // the window and with it this engine.
  std::function<void()> callback = std::move(self->next_frame_callback_);
  // A moved-from std::function is in a valid but unspecified state, so it is cleared explicitly.
  self->next_frame_callback_ = nullptr;
  if (callback) {
    // Called from C by the engine.
    RunGuarded("Exception in the next-frame callback", {}, callback);
  }
}

}  // namespace lattice
