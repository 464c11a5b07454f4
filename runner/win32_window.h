// Win32Window: the host's DPI-aware top-level window. It registers its window
// class on first use, creates the window hidden and scaled for the monitor
// that holds its origin, follows the user's light or dark app theme, keeps
// one child content window filling its client area, and routes every message
// to the overridable HandleMessage.
//
// States: no window (before Create, after WM_DESTROY or Destroy) and window
// (hidden until Show). The object owns its window; the content window is
// re-parented into it and destroyed with it. Process-wide: the live object
// count and whether the class is registered; the class is unregistered when
// the last object goes. Main thread only. An exception from HandleMessage
// ends in the window procedure: one line on standard error, and the message's
// result is 0.
#ifndef RUNNER_WIN32_WINDOW_H_
#define RUNNER_WIN32_WINDOW_H_

#include <windows.h>

#include <cstdint>
#include <string>

class Win32Window {
 public:
  // Logical units at 96 DPI.
  struct Point {
    int32_t x;
    int32_t y;
  };
  struct Size {
    int32_t width;
    int32_t height;
  };

  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden. Returns false if the system refuses it or
  // OnCreate does.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);

  // Shows the window normally; returns what ShowWindow reports, which is
  // whether the window was visible before.
  bool Show();

  // Destroys the window, if any.
  void Destroy();

  // Makes `content` the child that fills the client area and has the focus
  // (at once when the window is active, otherwise once it is activated).
  void SetContentWindow(HWND content);

  // When set, destroying the window ends the thread's message loop.
  void SetQuitWhenClosed(bool quit_when_closed) { quit_when_closed_ = quit_when_closed; }

  RECT ClientArea();

  // Sets the window's dark-mode attribute from the user's app theme; leaves
  // it alone when the theme cannot be read.
  void ApplySystemTheme(HWND window);

  HWND GetHandle() const { return window_handle_; }

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Called once the window exists; false makes Create fail.
  virtual bool OnCreate();

  // Called when the window is being destroyed.
  virtual void OnDestroy();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  bool quit_when_closed_ = false;
  HWND window_handle_ = nullptr;
  HWND content_window_ = nullptr;
};

#endif  // RUNNER_WIN32_WINDOW_H_
