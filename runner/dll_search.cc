#include "runner/dll_search.h"

#include "crash_report/system_library.h"

void RestrictDllSearch() {
  // Looked up rather than imported, so that the program still starts where
  // kernel32 lacks it.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto set_default_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default_directories != nullptr &&
      set_default_directories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                              LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return;
  }
  SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  // One rule for the process, the crash reporter's, which needs it before
  // anything else runs.
  return crash_report::LoadFromSystem32(name);
}
