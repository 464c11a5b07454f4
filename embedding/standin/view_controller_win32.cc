/*
 * Creates the hidden platform window and the view for an engine, and ties the engine's platform
 * task queue to that window. The queue's wake function posts kRunPlatformTasks; PlatformWindowProc
 * finds the engine in the window's user data and runs the pending tasks under GuardedCall, on the
 * thread that owns the window. Create reports a failure to make either window and returns null;
 * only after both exist is the engine started with Run. Destruction shuts the engine down, then
 * destroys the view, the platform window and the engine, in that order.
 */
#include "embedding/standin/view_controller_win32.h"

#include "embedding/standin/guarded_call.h"
#include "embedding/standin/output_streams.h"

namespace lattice_standin {
namespace {

constexpr wchar_t kPlatformWindowClass[] = L"LatticeStandinPlatformWindow";
constexpr UINT kRunPlatformTasks = WM_APP + 1;

}  // namespace

ViewController::ViewController(Engine* engine) : engine_(engine) {}

std::unique_ptr<ViewController> ViewController::Create(int width, int height, Engine* engine) {
  std::unique_ptr<ViewController> controller(new ViewController(engine));
  // The class is registered once per process. If that failed, CreateWindowExW fails below and the
  // error is reported there.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = PlatformWindowProc;
    window_class.hInstance = ThisModule();
    window_class.lpszClassName = kPlatformWindowClass;
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  // A hidden top-level window rather than a message-only one: it also parks
  // the view until the host adopts it.
  controller->platform_window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, kPlatformWindowClass, L"",
                                                     WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                                     ThisModule(), nullptr));
  if (!controller->platform_window_) {
    WriteErrorLine("Lattice engine: cannot create the platform window (Windows error " +
                   std::to_string(GetLastError()) + ").");
    return nullptr;
  }
  HWND platform_window = controller->platform_window_.get();
  // The user data is set before SetWake, so the first posted task message already finds the
  // engine.
  SetWindowLongPtrW(platform_window, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(controller->engine_.get()));
  controller->engine_->platform_queue().SetWake(
      [platform_window] { PostMessageW(platform_window, kRunPlatformTasks, 0, 0); });

  controller->view_ =
      std::make_unique<View>(platform_window, width, height, controller->engine_.get());
  if (controller->view_->window() == nullptr) {
    WriteErrorLine("Lattice engine: cannot create the view window (Windows error " +
                   std::to_string(GetLastError()) + ").");
    return nullptr;
  }
  // Started last, once both windows exist, so a failed Create never runs the engine.
  controller->engine_->Run(controller.get(), controller->view_ref());
  return controller;
}

// The view and the platform window hold the raw engine pointer, so they are destroyed before
// engine_.
ViewController::~ViewController() {
  if (engine_) {
    engine_->Shutdown();
  }
  view_.reset();
  platform_window_.reset();
  engine_.reset();
}

// UpdateWindow then paints at once if the view has an update region, rather than waiting for the
// message loop.
void ViewController::ForceRedraw() {
  view_->RenderFrame();
  UpdateWindow(view_->window());
}

// Always returns false, so the host still handles these messages; the view only refreshes its
// appearance.
bool ViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
    case WM_DWMCOLORIZATIONCOLORCHANGED:
    case WM_DPICHANGED:
      view_->RefreshAppearance();
      break;
  }
  return false;
}

void ViewController::SetText(const std::string& text) { view_->SetText(text); }

void ViewController::RequestClose() {
  // A root equal to the platform window means the view has not been adopted by a host, so there is
  // nothing to close.
  HWND root = GetAncestor(view_->window(), GA_ROOT);
  if (root != nullptr && root != platform_window_.get()) {
    // Posted, never sent: closing destroys this controller, which must not
    // happen while its own queue is running.
    PostMessageW(root, WM_CLOSE, 0, 0);
  }
}

void ViewController::ReloadFonts() { view_->ReloadFonts(); }

void ViewController::RequestFrame() { view_->RenderFrame(); }

void ViewController::FrameSize(size_t* width, size_t* height) const {
  view_->FrameSize(width, height);
}

LRESULT CALLBACK ViewController::PlatformWindowProc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  // The task message returns 0 even with no engine stored; every other message goes to
  // DefWindowProcW.
  if (message == kRunPlatformTasks) {
    auto* engine = reinterpret_cast<Engine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (engine != nullptr) {
      GuardedCall("the platform tasks", [engine] { engine->platform_queue().RunPending(); });
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace lattice_standin
