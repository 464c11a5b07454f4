#include "runner/lattice_window.h"

#include <optional>

#include "runner/bench_echo_channel.h"
#include "runner/plugin_registrant.h"

LatticeWindow::LatticeWindow(const lattice::ProjectDescription& project) : project_(project) {}

LatticeWindow::~LatticeWindow() {
  // reset() empties the pointer before the controller goes: destroying the
  // view notifies this still-open window, whose messages must then no longer
  // reach the controller.
  view_controller_.reset();
}

bool LatticeWindow::OnCreate() {
  if (!Win32Window::OnCreate()) {
    return false;
  }
  const RECT frame = ClientArea();
  view_controller_ = std::make_unique<lattice::LatticeViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!view_controller_->GetEngine() || !view_controller_->GetView()) {
    return false;
  }
  RegisterAllPlugins(view_controller_->GetEngine());
  InstallBenchEchoChannelIfAsked(project_.entrypoint_arguments(),
                                 view_controller_->GetEngine()->GetMessenger());
  SetContentWindow(view_controller_->GetView()->GetWindowHandle());
  // Hidden until there is something to see.
  view_controller_->GetEngine()->SetNextFrameCallback([this]() { Show(); });
  view_controller_->ForceRedraw();
  return true;
}

void LatticeWindow::OnDestroy() { view_controller_.reset(); }  // emptied first, as above

LRESULT LatticeWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (view_controller_) {
    const std::optional<LRESULT> result =
        view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) {
      return *result;
    }
  }
  if (message == WM_FONTCHANGE && view_controller_) {
    view_controller_->GetEngine()->ReloadSystemFonts();
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}
