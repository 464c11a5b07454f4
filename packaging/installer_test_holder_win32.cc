// A test-only program for the installer's test under Wine; never shipped.
// It holds something the installer must respect, says so, and lets go on
// request:
//   installer_test_holder file PATH SIGNAL_DIR    PATH open, sharing nothing
//   installer_test_holder mutex NAME SIGNAL_DIR   the named mutex created
// Once held it creates SIGNAL_DIR\held; it ends when SIGNAL_DIR\release
// appears (or after ten minutes, so that it never outlives a failed test).
// Exit status 0, or 1 when it could not take hold (one line on stderr).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Fail(const wchar_t* what, const wchar_t* name) {
  std::fwprintf(stderr, L"installer_test_holder: %ls %ls failed (error %lu)\n", what, name,
                GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: installer_test_holder file|mutex PATH|NAME SIGNAL_DIR\n");
    return 1;
  }
  const std::wstring kind = argv[1];
  const std::wstring signal_dir = argv[3];
  HANDLE held = nullptr;
  if (kind == L"file") {
    held = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (held == INVALID_HANDLE_VALUE) return Fail(L"opening", argv[2]);
  } else if (kind == L"mutex") {
    held = CreateMutexW(nullptr, TRUE, argv[2]);
    if (held == nullptr) return Fail(L"creating mutex", argv[2]);
  } else {
    std::fwprintf(stderr, L"installer_test_holder: unknown kind %ls\n", argv[1]);
    return 1;
  }
  HANDLE signal = CreateFileW((signal_dir + L"\\held").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (signal == INVALID_HANDLE_VALUE) return Fail(L"signalling in", argv[3]);
  CloseHandle(signal);
  const std::wstring release = signal_dir + L"\\release";
  for (int waited_ms = 0; !Exists(release) && waited_ms < 10 * 60 * 1000; waited_ms += 50) {
    Sleep(50);
  }
  CloseHandle(held);
  return 0;
}
