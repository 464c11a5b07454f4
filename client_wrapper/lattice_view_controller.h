// LatticeViewController: creates the engine from a project, hands it to an
// embedding view controller that runs it, and exposes the resulting view.
//
// States: working (controller handle and view present) or failed (engine or
// controller creation failed: one line on standard error, no view). The
// object owns the controller handle and the view and shares the engine.
// Destruction: the embedding controller first (stopping the engine and ending
// every plugin registrar), then the view, then the share of the engine.
// Main thread only.
#ifndef CLIENT_WRAPPER_LATTICE_VIEW_CONTROLLER_H_
#define CLIENT_WRAPPER_LATTICE_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "client_wrapper/lattice_engine.h"
#include "client_wrapper/lattice_view.h"
#include "client_wrapper/project_description.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class LatticeViewController {
 public:
  // `width` and `height` are physical pixels.
  LatticeViewController(int width, int height, const ProjectDescription& project);
  ~LatticeViewController();

  LatticeViewController(const LatticeViewController&) = delete;
  LatticeViewController& operator=(const LatticeViewController&) = delete;

  // The engine object; it may not be running (see LatticeEngine::is_running).
  LatticeEngine* GetEngine() { return engine_.get(); }
  // Null when creation failed.
  LatticeView* GetView() { return view_.get(); }

  void ForceRedraw();

#ifdef _WIN32
  // Offers a message of the top-level window to the engine first; a value
  // means the engine consumed it and it is the window procedure's result.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);
#endif

 private:
  LatticeDesktopViewControllerRef controller_ = nullptr;
  std::shared_ptr<LatticeEngine> engine_;
  std::unique_ptr<LatticeView> view_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_LATTICE_VIEW_CONTROLLER_H_
