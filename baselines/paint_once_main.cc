// The least a host window can do: a 1280x720 top-level window that paints
// its first frame (a filled background and a line of text) once and exits
// as soon as that paint is done. No timers, no sleeps, no threads: the time
// from start to exit is what Wine itself costs for a window that shows. The
// window is left to the process's end, as the least a program can do (an
// explicit DestroyWindow of the shown window would also be the cheapest
// under Windows, but under Wine without a window manager its hiding waits
// 2 s).
#include <windows.h>

namespace {

constexpr wchar_t kClassName[] = L"PaintOnceWindow";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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
      // Painted while visible: the frame is on screen, the work is done.
      if (IsWindowVisible(window)) {
        PostQuitMessage(0);
      }
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int show_command) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kClassName;
  if (RegisterClassW(&window_class) == 0) {
    return 1;
  }
  HWND window = CreateWindowExW(0, kClassName, L"paint once", WS_OVERLAPPEDWINDOW, 10, 10, 1280,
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
