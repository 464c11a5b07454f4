// System DLLs that the crash reporter loads at run time instead of importing
// them, and the functions it looks up in loaded DLLs. Windows only.
#ifndef CRASH_REPORT_SYSTEM_LIBRARY_H_
#define CRASH_REPORT_SYSTEM_LIBRARY_H_

#include <windows.h>

namespace crash_report {

// `name` ("dbghelp.dll") from System32, never from another folder; by full
// path where the system lacks LOAD_LIBRARY_SEARCH_SYSTEM32 (Windows 7
// without KB2533623). Null if it is not there. Stays loaded.
HMODULE LoadFromSystem32(const wchar_t* name);

// The function `name` of `module` as a `Function`; null for a null module or
// a missing function.
template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  return module != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
             : nullptr;
}

}  // namespace crash_report

#endif  // CRASH_REPORT_SYSTEM_LIBRARY_H_
