// The Windows side of the fake: real child windows for views, the DPI chosen
// by the test for real monitors, and the engine's first look at window
// messages.
#include "embedding/fake/fake_embedding.h"
#include "embedding/fake/fake_objects.h"

namespace lattice_fake {

void CreateViewWindow(LatticeDesktopView* view, int width, int height) {
  // A child window needs a parent at creation; the host window re-parents it.
  view->host = CreateWindowExW(0, L"STATIC", L"fake view host", WS_POPUP, 0, 0, width, height,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  view->window = CreateWindowExW(0, L"STATIC", L"fake view", WS_CHILD | WS_VISIBLE, 0, 0, width,
                                 height, view->host, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void DestroyViewWindow(LatticeDesktopView* view) {
  if (view->window != nullptr && IsWindow(view->window)) {
    DestroyWindow(view->window);
  }
  if (view->host != nullptr) {
    DestroyWindow(view->host);
  }
  view->window = nullptr;
  view->host = nullptr;
}

}  // namespace lattice_fake

using lattice_fake::Knobs;
using lattice_fake::Record;

bool LatticeDesktopViewControllerHandleTopLevelWindowProc(LatticeDesktopViewControllerRef controller,
                                                          HWND hwnd, UINT message, WPARAM wparam,
                                                          LPARAM lparam, LRESULT* result) {
  if (!lattice_fake::IsLiveController(controller)) {
    // What a real embedding would meet as freed memory.
    Record().calls.push_back("HandleTopLevelWindowProc on a destroyed controller");
    return false;
  }
  Record().top_level_messages.push_back(message);
  if (Knobs().consumed_message == message) {
    *result = Knobs().consumed_result;
    return true;
  }
  return false;
}

HWND LatticeDesktopViewGetHWND(LatticeDesktopViewRef view) {
  Record().calls.push_back("ViewGetHWND");
  return view->window;
}

UINT LatticeDesktopGetDpiForMonitor(HMONITOR monitor) {
  Record().calls.push_back("GetDpiForMonitor");
  Record().dpi_monitors.push_back(monitor);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
    return 96;
  }
  return Knobs().monitor_dpi;
}
