#include "crash_report/crash_reporter.h"

#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "crash_report/fatal_handoff.h"
#include "crash_report/fatal_line.h"
#include "crash_report/fault_location.h"
#include "crash_report/report_writer.h"
#include "crash_report/system_library.h"

namespace crash_report {
namespace {

// libgcc raises this to look for a C++ exception's handler. When none is
// found the search must come back (mingw's own filter lets it), so that
// libgcc calls std::terminate as usual.
constexpr DWORD kGccThrow = 0x20474343;

// Enough stack on the main thread for the vectored handler after a stack
// overflow; the other threads are not ours to set.
constexpr ULONG kMainThreadStackGuarantee = 64 * 1024;

class Win32Platform {
 public:
  bool OnWriterThread() const { return GetCurrentThreadId() == writer_thread_id; }
  void WakeWriter() const { SetEvent(wake); }
  void Wait(uint32_t milliseconds) const { Sleep(milliseconds); }
  void WriterLate() const;
  [[noreturn]] void Terminate(uint32_t exit_status) const {
    TerminateProcess(GetCurrentProcess(), exit_status);
    ExitProcess(exit_status);  // not reached: the process may always end itself
  }

  // Set once by InstallCrashReporter before any handler is installed.
  DWORD writer_thread_id = 0;
  HANDLE wake = nullptr;
};

Win32Platform g_platform;
FatalHandoff<Win32Platform> g_handoff(&g_platform);
ReportWriter g_writer;             // the writer thread's (report_writer.h)
RuntimeModules g_runtime_modules;  // read-only once installed

void Win32Platform::WriterLate() const { g_writer.WriteNoReportLine(); }

DWORD WINAPI WriterThread(void*) {
  g_writer.Prepare();
  WaitForSingleObject(g_platform.wake, INFINITE);
  const FatalError& error = g_handoff.error();
  g_writer.Write(error);
  g_platform.Terminate(error.exit_status);
}

// Uses next to no stack: after a stack overflow this runs on what is left.
[[noreturn]] void FailWithException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  g_handoff.Fail(code, [code, pointers] {
    return FatalError{code, code, ExceptionName(code), GetCurrentThreadId(), pointers};
  });
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == kGccThrow &&
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  FailWithException(pointers);
}

LONG WINAPI OnVectoredException(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  FailWithException(pointers);
}

// An exit through a runtime: made up as exception kFatalAppExit at the call
// into the runtime. `hook_return` is the return address of the hook the
// runtime called.
[[noreturn]] __attribute__((noinline)) void FailInRuntime(const char* name,
                                                          const void* hook_return) {
  // On this thread's stack, which stays while the thread waits in Fail.
  CONTEXT context;
  RtlCaptureContext(&context);
  StepToCaller(&context, hook_return, g_runtime_modules);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kFatalAppExit;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  // Inside the call instruction rather than at its return address, which
  // after a call that never returns may already be the next function.
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip - 1);
  EXCEPTION_POINTERS pointers = {&record, &context};
  g_handoff.Fail(kRuntimeExitStatus, [name, &pointers] {
    return FatalError{kFatalAppExit, kRuntimeExitStatus, name, GetCurrentThreadId(), &pointers};
  });
}

__attribute__((noinline)) void __cdecl OnAbortSignal(int) {
  FailInRuntime("abort", __builtin_return_address(0));
}

__attribute__((noinline)) void OnTerminate() {
  FailInRuntime("terminate", __builtin_return_address(0));
}

__attribute__((noinline)) void __cdecl OnPureCall() {
  FailInRuntime("pure virtual call", __builtin_return_address(0));
}

__attribute__((noinline)) void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*,
                                                          const wchar_t*, unsigned, uintptr_t) {
  FailInRuntime("invalid parameter", __builtin_return_address(0));
}

// The same hooks in every C runtime loaded now, each through what that
// runtime offers; what a runtime lacks stays as it was (Wine's msvcrt.dll,
// which ours, the engine and the application share, has signal() alone).
void HookRuntime(const wchar_t* dll) {
  const HMODULE runtime = GetModuleHandleW(dll);
  if (runtime == nullptr) return;
  using SignalHandler = void(__cdecl*)(int);
  if (auto set_signal = LookUp<SignalHandler(__cdecl*)(int, SignalHandler)>(runtime, "signal")) {
    set_signal(SIGABRT, OnAbortSignal);
  }
  if (auto set_abort_behavior =
          LookUp<unsigned(__cdecl*)(unsigned, unsigned)>(runtime, "_set_abort_behavior")) {
    // No message box, no report to the system: the hook reports.
    set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  }
  using InvalidParameterHandler =
      void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t);
  if (auto set_handler = LookUp<InvalidParameterHandler(__cdecl*)(InvalidParameterHandler)>(
          runtime, "_set_invalid_parameter_handler")) {
    set_handler(OnInvalidParameter);
  }
  using PureCallHandler = void(__cdecl*)();
  if (auto set_handler =
          LookUp<PureCallHandler(__cdecl*)(PureCallHandler)>(runtime, "_set_purecall_handler")) {
    set_handler(OnPureCall);
  }
}

bool TurnedOff() {
  wchar_t value[4];
  return GetEnvironmentVariableW(L"ORVANTA_CRASH_REPORTS", value, 4) == 1 && value[0] == L'0';
}

}  // namespace

bool InstallCrashReporter() {
  static bool called = false;
  if (called) return false;
  called = true;
  if (TurnedOff()) return false;

  g_platform.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_platform.wake == nullptr) return false;
  // Started suspended so that its id is known before it runs: a fault while
  // it prepares is then one of the writer's own.
  DWORD thread_id = 0;
  const HANDLE thread =
      CreateThread(nullptr, 0, WriterThread, nullptr, CREATE_SUSPENDED, &thread_id);
  if (thread == nullptr) {
    CloseHandle(g_platform.wake);
    g_platform.wake = nullptr;
    return false;
  }
  g_platform.writer_thread_id = thread_id;
  ResumeThread(thread);
  CloseHandle(thread);

  g_runtime_modules.Capture();
  SetUnhandledExceptionFilter(OnUnhandledException);
  AddVectoredExceptionHandler(1, OnVectoredException);
  ULONG guarantee = kMainThreadStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  HookRuntime(L"msvcrt.dll");
  HookRuntime(L"ucrtbase.dll");
  std::set_terminate(OnTerminate);
  return true;
}

}  // namespace crash_report
