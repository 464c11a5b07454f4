// ViewController: the object behind a LatticeDesktopViewControllerRef
// (Windows). It owns and runs the engine, the engine's hidden platform window
// and the view.
//
// The platform window belongs to the thread that creates the controller,
// which becomes the engine's platform thread: work for that thread is posted
// to the window as one message per batch and runs from the message loop. The
// view starts out as a child of the platform window until the host gives it
// its own parent.
//
// Destruction shuts the engine down (application thread stopped, registrars
// ended), then destroys the view and the platform window, then frees the
// engine. Platform thread only. Its window procedure lets no exception out.
#ifndef EMBEDDING_STANDIN_VIEW_CONTROLLER_WIN32_H_
#define EMBEDDING_STANDIN_VIEW_CONTROLLER_WIN32_H_

#include <windows.h>

#include <memory>
#include <string>

#include "embedding/lattice_windows.h"
#include "embedding/standin/engine.h"
#include "embedding/standin/view_win32.h"
#include "embedding/standin/win32_handles.h"

namespace lattice_standin {

class ViewController : public Screen {
 public:
  // Takes the engine over in every case; null (engine freed, a line on
  // standard error) when the windows cannot be created.
  static std::unique_ptr<ViewController> Create(int width, int height, Engine* engine);
  ~ViewController() override;

  LatticeDesktopViewControllerRef ref() {
    return reinterpret_cast<LatticeDesktopViewControllerRef>(this);
  }
  static ViewController* FromRef(LatticeDesktopViewControllerRef ref) {
    return reinterpret_cast<ViewController*>(ref);
  }
  LatticeDesktopViewRef view_ref() { return reinterpret_cast<LatticeDesktopViewRef>(view_.get()); }
  static View* ViewFromRef(LatticeDesktopViewRef ref) { return reinterpret_cast<View*>(ref); }

  Engine& engine() { return *engine_; }
  void ForceRedraw();
  // Watches the host window's messages; never consumes one.
  bool HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                LRESULT* result);

  // Screen
  void SetText(const std::string& text) override;
  void RequestClose() override;
  void ReloadFonts() override;
  void RequestFrame() override;
  void FrameSize(size_t* width, size_t* height) const override;

 private:
  explicit ViewController(Engine* engine);
  static LRESULT CALLBACK PlatformWindowProc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

  std::unique_ptr<Engine> engine_;
  UniqueWindow platform_window_;
  std::unique_ptr<View> view_;
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_VIEW_CONTROLLER_WIN32_H_
