// LatticeEngine: one embedding engine started from a ProjectDescription.
//
// States: not running (creation failed: null handle, no messenger), or running
// and owned by this object until ReleaseOwnership hands the handle to a view
// controller, which then destroys it. The object owns its messenger and the
// pending next-frame callable. Main thread only. The engine runs that callable
// from C: what it throws is written as one line to standard error and goes no
// further.
//
// Destruction: the owned engine (if still owned) first, then the next-frame
// callable, then the messenger, so the messenger outlives message delivery.
#ifndef CLIENT_WRAPPER_LATTICE_ENGINE_H_
#define CLIENT_WRAPPER_LATTICE_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/plugin_registry.h"
#include "client_wrapper/project_description.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class LatticeEngine : public PluginRegistry {
 public:
  explicit LatticeEngine(const ProjectDescription& project);
  ~LatticeEngine() override;

  LatticeEngine(const LatticeEngine&) = delete;
  LatticeEngine& operator=(const LatticeEngine&) = delete;

  // Writes a line to standard error and returns null when not running.
  LatticeDesktopPluginRegistrarRef GetPluginRegistrar(const std::string& plugin_name) override;

  // Returns the handle (possibly null); from now on its new owner destroys it.
  LatticeDesktopEngineRef ReleaseOwnership();

  void ReloadSystemFonts();

  // `callback` runs once, on the main thread, after the next frame; a later
  // call replaces a callable that has not run yet.
  void SetNextFrameCallback(std::function<void()> callback);

  // Null when not running. Owned by the engine.
  BinaryMessenger* GetMessenger() { return messenger_.get(); }

  bool is_running() const { return engine_ != nullptr; }

 private:
  static void OnNextFrame(void* user_data);

  LatticeDesktopEngineRef engine_ = nullptr;
  // Declared before the callable: members are destroyed in reverse order.
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  bool owns_engine_ = true;
  std::function<void()> next_frame_callback_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_LATTICE_ENGINE_H_
