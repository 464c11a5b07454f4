/*
 * Loads a named DLL only from the system directory. It tries the loader's System32 search flag
 * first, then falls back to a full path built from the system directory.
 */
#include "crash_report/system_library.h"

#include "crash_report/fixed_text.h"

namespace crash_report {

HMODULE LoadFromSystem32(const wchar_t* name) {
  if (HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // GetSystemDirectoryW returns the required size when MAX_PATH is too small, so a length at or
  // above it means the path did not fit.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  FixedText<wchar_t, 2 * MAX_PATH> path;
  path.Append(system).Append(L'\\').Append(name);
  return path.truncated() ? nullptr : LoadLibraryW(path.c_str());
}

}  // namespace crash_report
