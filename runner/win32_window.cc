#include "runner/win32_window.h"

#include <exception>
#include <iostream>

#include "embedding/lattice_windows.h"
#include "runner/dll_search.h"
#include "runner/resource.h"
#include "runner/window_calls.h"

namespace {

constexpr const wchar_t kWindowClassName[] = L"LATTICE_RUNNER_WIN32_WINDOW";
constexpr const wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kThemeValue[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr double kBaseDpi = 96.0;

int g_live_windows = 0;

// Whether the window class is registered. Created on first use, never freed.
struct WindowClassRegistry {
  bool registered = false;
};

WindowClassRegistry& TheWindowClassRegistry() {
  static auto* registry = new WindowClassRegistry();
  return *registry;
}

int Scale(int32_t value, double scale) { return static_cast<int>(value * scale); }

// One line for an exception that reached the window procedure. Only inside a
// catch block.
void ReportMessageFailure() noexcept {
  try {
    const char* what = "an unknown exception";
    try {
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    std::cerr << "Window message handling failed: " << what << std::endl;
  } catch (...) {
    // Not even the line could be written.
  }
}

// Lets the system scale the non-client area with the DPI, where it can.
void EnableNonClientScaling(HWND window) {
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  static const auto enable =
      SystemFunction<EnableNonClientDpiScalingFn>(L"user32.dll", "EnableNonClientDpiScaling");
  if (enable != nullptr) {
    enable(window);
  }
}

// Destroying a visible window hides it first, and under Wine without a window
// manager (a virtual display) hiding a top-level window waits 2 s for a
// window-manager answer that never comes. Clearing the visible flag without
// hiding (WM_SETREDRAW) lets the destruction take the window off screen at
// once, which it does anyway; nothing is drawn in between.
void StopShowingBeforeDestruction(HWND window) { DefWindowProcW(window, WM_SETREDRAW, FALSE, 0); }

}  // namespace

Win32Window::Win32Window() { ++g_live_windows; }

Win32Window::~Win32Window() {
  --g_live_windows;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  Destroy();

  WindowClassRegistry& registry = TheWindowClassRegistry();
  if (!registry.registered) {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Win32Window::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClassName;
    RegisterClassW(&window_class);
    registry.registered = true;
  }

  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const double scale = LatticeDesktopGetDpiForMonitor(monitor) / kBaseDpi;

  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                Scale(origin.x, scale), Scale(origin.y, scale),
                                Scale(size.width, scale), Scale(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    std::cerr << "Failed to create the window (error " << GetLastError() << ")." << std::endl;
    return false;
  }
  ApplySystemTheme(window);
  return OnCreate();
}

bool Win32Window::Show() { return ShowWindow(window_handle_, SW_SHOWNORMAL) != 0; }

void Win32Window::Destroy() {
  OnDestroy();
  if (window_handle_ != nullptr) {
    StopShowingBeforeDestruction(window_handle_);
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_live_windows == 0) {
    UnregisterClassW(kWindowClassName, nullptr);
    TheWindowClassRegistry().registered = false;
  }
}

void Win32Window::SetContentWindow(HWND content) {
  content_window_ = content;
  SetParent(content, window_handle_);
  const RECT frame = ClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  // Focusing the child of an inactive window activates that window, even a
  // hidden one; an inactive window gives the focus when activated instead.
  if (GetActiveWindow() == window_handle_) {
    SetFocus(content_window_);
  }
}

RECT Win32Window::ClientArea() {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

void Win32Window::ApplySystemTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD, nullptr, &light,
                   &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0 ? TRUE : FALSE;
  TheWindowCalls().set_window_attribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      Destroy();
      if (quit_when_closed_) {
        PostQuitMessage(0);
      }
      return 0;

    case WM_CLOSE:
      // The default handling destroys the window.
      StopShowingBeforeDestruction(window);
      break;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      if (content_window_ != nullptr) {
        const RECT frame = ClientArea();
        MoveWindow(content_window_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (content_window_ != nullptr) {
        SetFocus(content_window_);
      }
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window_handle_);
      return 0;
  }
  return TheWindowCalls().def_window_proc(window_handle_, message, wparam, lparam);
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientScaling(window);
    self->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    // The caller is the system's C: an exception must end here.
    try {
      return self->HandleMessage(window, message, wparam, lparam);
    } catch (...) {
      ReportMessageFailure();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
