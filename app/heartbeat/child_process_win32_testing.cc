/*
 * Starts a helper program with CreateProcessW, building a command line that the child's C runtime
 * splits back into the same arguments, and keeps the process handle for Kill, Running and the
 * destructor. reaped_ marks that the process is known to have ended, so Kill neither terminates
 * nor waits again; the handle itself stays open until the destructor closes it.
 */
#include <windows.h>

#include "app/heartbeat/child_process_testing.h"

namespace nimbus {
namespace heartbeat {
namespace testing {
namespace {

// Quotes one argument for the command line as the C runtime parses it.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote, where each is doubled and one more escapes
    // the quote: a\"b becomes "a\\\"b".
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const NativeString& program,
                                                  const std::vector<NativeString>& arguments) {
  std::wstring command_line = Quote(program);
  for (const NativeString& argument : arguments) {
    command_line += L" " + Quote(argument);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's writable buffer; the
  // quoted program becomes the child's argv[0].
  if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return nullptr;
  }
  // Only the process handle is used later, so the thread handle is closed at once.
  CloseHandle(process.hThread);
  return std::unique_ptr<ChildProcess>(new ChildProcess(process.hProcess));
}

ChildProcess::~ChildProcess() {
  Kill();
  // Kill still uses the handle, so it must run before the handle is closed.
  CloseHandle(static_cast<HANDLE>(handle_));
}

void ChildProcess::Kill() {
  if (reaped_) return;
  TerminateProcess(static_cast<HANDLE>(handle_), 1);
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  reaped_ = true;
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT) {
    return true;
  }
  reaped_ = true;
  return false;
}

NativeString HelperProgramPath(const std::string& name) {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was truncated, so it is treated like a failure.
  if (size == 0 || size == MAX_PATH) return NativeString();
  std::wstring self(path, size);
  const size_t slash = self.find_last_of(L"\\/");
  // name is widened one char at a time; with no separator, slash + 1 wraps to 0 and the result is
  // just the name with ".exe".
  return self.substr(0, slash + 1) + std::wstring(name.begin(), name.end()) + L".exe";
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus
