#include "runner/window_calls.h"

#include "runner/dll_search.h"

namespace {

HRESULT WINAPI NoWindowAttributes(HWND, DWORD, LPCVOID, DWORD) { return E_NOTIMPL; }

// dwmapi is no known system DLL: imported at load time it would be taken from
// the program's folder first. Looked up in System32 instead.
decltype(WindowCalls::set_window_attribute) SystemSetWindowAttribute() {
  const auto function = SystemFunction<decltype(WindowCalls::set_window_attribute)>(
      L"dwmapi.dll", "DwmSetWindowAttribute");
  return function != nullptr ? function : &NoWindowAttributes;
}

}  // namespace

WindowCalls& TheWindowCalls() {
  static WindowCalls calls{&DefWindowProcW, SystemSetWindowAttribute()};
  return calls;
}
