// Test helper: while alive, routes the window's replaceable system calls
// through recorders that remember every call and then make the real call.
#ifndef RUNNER_RECORDING_WINDOW_CALLS_H_
#define RUNNER_RECORDING_WINDOW_CALLS_H_

#include <windows.h>

#include <vector>

#include "runner/window_calls.h"

class RecordingWindowCalls {
 public:
  struct DefWindowProcCall {
    HWND window;
    UINT message;
  };
  struct AttributeCall {
    HWND window;
    DWORD attribute;
    BOOL value;
    DWORD size;
  };

  RecordingWindowCalls() {
    saved() = TheWindowCalls();
    def_window_proc_calls().clear();
    attribute_calls().clear();
    TheWindowCalls() = WindowCalls{&RecordDefWindowProc, &RecordSetWindowAttribute};
  }
  ~RecordingWindowCalls() { TheWindowCalls() = saved(); }

  RecordingWindowCalls(const RecordingWindowCalls&) = delete;
  RecordingWindowCalls& operator=(const RecordingWindowCalls&) = delete;

  static std::vector<DefWindowProcCall>& def_window_proc_calls() {
    static std::vector<DefWindowProcCall> calls;
    return calls;
  }
  static std::vector<AttributeCall>& attribute_calls() {
    static std::vector<AttributeCall> calls;
    return calls;
  }

  static bool DefWindowProcSaw(UINT message) {
    for (const DefWindowProcCall& call : def_window_proc_calls()) {
      if (call.message == message) {
        return true;
      }
    }
    return false;
  }

 private:
  static LRESULT WINAPI RecordDefWindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
    def_window_proc_calls().push_back({window, message});
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static HRESULT WINAPI RecordSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value,
                                                 DWORD size) {
    BOOL flag = FALSE;
    if (value != nullptr && size == sizeof(BOOL)) {
      flag = *static_cast<const BOOL*>(value);
    }
    attribute_calls().push_back({window, attribute, flag, size});
    // Wine cannot report the attribute back, so the real call proves nothing;
    // it is still made to keep the system in step.
    return saved().set_window_attribute(window, attribute, value, size);
  }

  // The calls in place before, which the recorders go on to make.
  static WindowCalls& saved() {
    static WindowCalls calls{};
    return calls;
  }
};

#endif  // RUNNER_RECORDING_WINDOW_CALLS_H_
