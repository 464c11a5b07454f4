// ReportWriter: the work of the crash reporter's writer thread. Windows only.
//
// Prepare runs once when the thread starts: it loads dbghelp.dll from
// System32 (never from anywhere else; the host imports no such DLL at load
// time) and finds the reports folder, so that nothing needs the loader or
// the known-folder lookup once a fatal error happened. Write, after a fatal
// error, writes the minidump (crash_reporter.h says what it holds), removes
// the reports beyond the ten newest, and writes the line on standard error.
// It returns; the caller ends the process. A report is on disk only once it
// is whole: the file is marked for deletion until dbghelp is done with it,
// so a process ended while writing leaves none behind.
//
// Prepare and Write run on the writer thread, one after the other, and own
// every member but the line without a report. WriteNoReportLine may come
// from the failing thread while Write is still going (it has taken too
// long): it writes that line once Write has made it (no_report_line_ready_
// publishes no_report_line_).
//
// Write allocates nothing itself and keeps its buffers on the writer's stack
// or in the object; what the system and dbghelp allocate is theirs (the
// hand-off's time bound covers a failing thread that holds the heap's lock).
#ifndef CRASH_REPORT_REPORT_WRITER_H_
#define CRASH_REPORT_REPORT_WRITER_H_

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <atomic>

#include "crash_report/fatal_handoff.h"
#include "crash_report/fatal_line.h"
#include "crash_report/fixed_text.h"

namespace crash_report {

using WidePath = FixedText<wchar_t, 1024>;

class ReportWriter {
 public:
  void Prepare();
  void Write(const FatalError& error);
  void WriteNoReportLine();

 private:
  // The report's full path, its folders made, or false when it cannot be
  // named.
  bool ReportPath(WidePath* path) const;
  bool WriteDump(const FatalError& error, const wchar_t* path, const char* comment) const;

  std::atomic<bool> no_report_line_ready_{false};
  FatalLine no_report_line_;  // the line that names no report
  // Null without dbghelp.
  decltype(&MiniDumpWriteDump) write_dump_ = nullptr;
  decltype(&SymInitializeW) initialize_symbols_ = nullptr;
  WidePath app_folder_;      // %LOCALAPPDATA%\Orvanta, empty when unknown
  WidePath reports_folder_;  // its crashes folder
};

}  // namespace crash_report

#endif  // CRASH_REPORT_REPORT_WRITER_H_
