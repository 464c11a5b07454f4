// The few system calls of the top-level window whose effect the system does
// not report back (the default window procedure, the DWM dark-mode
// attribute). The window makes them through these replaceable pointers so
// tests can observe them; the program never changes them.
#ifndef RUNNER_WINDOW_CALLS_H_
#define RUNNER_WINDOW_CALLS_H_

#include <windows.h>

struct WindowCalls {
  LRESULT(WINAPI* def_window_proc)(HWND, UINT, WPARAM, LPARAM);
  HRESULT(WINAPI* set_window_attribute)(HWND, DWORD, LPCVOID, DWORD);
};

// The process-wide table, initially the system's functions: dwmapi's from
// System32, or one that answers E_NOTIMPL where dwmapi is missing. Main
// thread only.
WindowCalls& TheWindowCalls();

#endif  // RUNNER_WINDOW_CALLS_H_
