#include "runner/window_calls.h"

#include <dwmapi.h>

WindowCalls& TheWindowCalls() {
  static WindowCalls calls{&DefWindowProcW, &DwmSetWindowAttribute};
  return calls;
}
