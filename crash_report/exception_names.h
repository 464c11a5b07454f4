// The names of Windows exception codes ("access violation"), one table for
// the host's crash line and for orvanta-crash, which reads the reports on
// the development machine. Header-only and platform-neutral, so that the
// reader (and its fuzzer) need nothing else of the crash reporter.
#ifndef CRASH_REPORT_EXCEPTION_NAMES_H_
#define CRASH_REPORT_EXCEPTION_NAMES_H_

#include <cstdint>

namespace crash_report {

// STATUS_FATAL_APP_EXIT: the code of a report for abort, std::terminate, a
// pure virtual call or an invalid parameter passed to the C runtime.
inline constexpr uint32_t kFatalAppExit = 0x40000015;

// A short lower-case name, or "unknown exception". Allocates nothing.
inline const char* ExceptionName(uint32_t code) {
  struct Named {
    uint32_t code;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kFatalAppExit, "fatal application exit"},
      {0x80000001, "guard page violation"},
      {0x80000002, "datatype misalignment"},
      {0x80000003, "breakpoint"},
      {0x80000004, "single step"},
      {0xC0000005, "access violation"},
      {0xC0000006, "in-page error"},
      {0xC0000008, "invalid handle"},
      {0xC000001D, "illegal instruction"},
      {0xC0000025, "noncontinuable exception"},
      {0xC0000026, "invalid disposition"},
      {0xC000008C, "array bounds exceeded"},
      {0xC000008D, "floating-point denormal operand"},
      {0xC000008E, "floating-point divide by zero"},
      {0xC000008F, "floating-point inexact result"},
      {0xC0000090, "floating-point invalid operation"},
      {0xC0000091, "floating-point overflow"},
      {0xC0000092, "floating-point stack check"},
      {0xC0000093, "floating-point underflow"},
      {0xC0000094, "integer divide by zero"},
      {0xC0000095, "integer overflow"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},
      {0xC0000374, "heap corruption"},
      {0xC0000409, "stack buffer overrun"},
      {0xC0000417, "invalid C runtime parameter"},
      {0x20474343, "C++ exception (GCC)"},
      {0xE06D7363, "C++ exception (MSVC)"},
  };
  for (const Named& named : kNames) {
    if (named.code == code) return named.name;
  }
  return "unknown exception";
}

}  // namespace crash_report

#endif  // CRASH_REPORT_EXCEPTION_NAMES_H_
