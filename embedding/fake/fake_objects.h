// The objects behind the fake's opaque handles, shared by the fake's
// platform-neutral and Windows parts. Not for tests.
#ifndef EMBEDDING_FAKE_FAKE_OBJECTS_H_
#define EMBEDDING_FAKE_FAKE_OBJECTS_H_

#include <memory>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"

struct LatticeDesktopTextureRegistrar {
  int64_t next_id = 0;
};

struct LatticeDesktopView {
#ifdef _WIN32
  HWND host = nullptr;    // hidden top-level parent until re-parented
  HWND window = nullptr;  // the view's child window
#endif
};

struct LatticeDesktopPluginRegistrar {
  std::string name;
  LatticeDesktopMessengerRef messenger = nullptr;
  LatticeDesktopView* view = nullptr;  // the controller's, or null
  LatticeDesktopTextureRegistrar texture_registrar;
  LatticeDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
};

struct LatticeDesktopEngine {
  LatticeDesktopMessengerRef messenger = nullptr;
  // In the order first requested.
  std::vector<std::unique_ptr<LatticeDesktopPluginRegistrar>> registrars;
  LatticeDesktopVoidCallback next_frame = nullptr;
  void* next_frame_data = nullptr;
  LatticeDesktopView* view = nullptr;  // set while a controller runs it
};

struct LatticeDesktopViewController {
  LatticeDesktopEngine* engine = nullptr;
  std::unique_ptr<LatticeDesktopView> view;
};

namespace lattice_fake {

// Windows: creates or destroys the view's child window; elsewhere nothing.
void CreateViewWindow(LatticeDesktopView* view, int width, int height);
void DestroyViewWindow(LatticeDesktopView* view);

// Whether `controller` was created and not yet destroyed.
bool IsLiveController(const LatticeDesktopViewController* controller);

// Messenger handles for engines and registrars.
LatticeDesktopMessengerRef NewMessenger();
void DeleteMessenger(LatticeDesktopMessengerRef messenger);

}  // namespace lattice_fake

#endif  // EMBEDDING_FAKE_FAKE_OBJECTS_H_
