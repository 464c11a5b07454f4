#include "runner/program_folder.h"

std::wstring ModuleFileName(HMODULE module, size_t initial_capacity) {
  std::wstring path(initial_capacity > 0 ? initial_capacity : 1, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(module, path.data(), capacity);
    if (length == 0) {
      return std::wstring();
    }
    // A path that does not fit is cut to the buffer's size (and, depending
    // on the system, loses its terminator): only a shorter result is whole.
    if (length < capacity) {
      path.resize(length);
      return path;
    }
    // Paths end at 32767 characters.
    if (capacity >= 32768) {
      return std::wstring();
    }
    path.resize(capacity * 2);
  }
}

std::wstring ProgramFolder() {
  const std::wstring exe = ModuleFileName(nullptr);
  const size_t separator = exe.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : exe.substr(0, separator);
}
