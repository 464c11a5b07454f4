// bare_window: the least a program showing the host's window can hold at
// rest, as a yardstick for the host's memory and idle CPU time
// (scripts/bench).
//
// One 1280x720 top-level window of the host's style at the host's place,
// per-monitor DPI aware as the host's manifest declares, painted with a
// background and one line of text. Once the first paint has happened while
// the window is visible it prints
//
//   bare-window: first frame
//
// on standard output, then does nothing until the window is closed (no
// timers, no threads) and exits 0.
#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t kClassName[] = L"BareWindow";

void BecomePerMonitorDpiAware() {
  // Looked up by name: older systems (and Wines) have only the older calls.
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set_context = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then PER_MONITOR_AWARE.
  if (set_context != nullptr && (set_context(reinterpret_cast<HANDLE>(-4)) ||
                                 set_context(reinterpret_cast<HANDLE>(-3)))) {
    return;
  }
  SetProcessDPIAware();
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static bool reported = false;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client{};
      GetClientRect(window, &client);
      HBRUSH background = CreateSolidBrush(RGB(0xFA, 0xFA, 0xFA));
      FillRect(dc, &client, background);
      DeleteObject(background);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0x20, 0x21, 0x24));
      DrawTextW(dc, L"orvanta", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      if (!reported && IsWindowVisible(window)) {
        reported = true;
        std::printf("bare-window: first frame\n");
        std::fflush(stdout);
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int show_command) {
  BecomePerMonitorDpiAware();
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kClassName;
  if (RegisterClassW(&window_class) == 0) {
    return 1;
  }
  HWND window = CreateWindowExW(0, kClassName, L"bare window", WS_OVERLAPPEDWINDOW, 10, 10, 1280,
                                720, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 1;
  }
  ShowWindow(window, show_command == SW_HIDE ? SW_SHOWNORMAL : show_command);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
