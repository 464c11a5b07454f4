// The crash reporter: every fatal error of the process leaves one small
// minidump and one line on standard error, then ends the process.
//
// InstallCrashReporter is the first thing the process entry does, before
// the console, COM, the window and the engine, so that start-up faults are
// caught too. From then on these are fatal errors, on any thread and in any
// module (host, engine, plugin, application):
// - a structured exception nobody handles (access violation, illegal
//   instruction, integer divide by zero, ...), through the unhandled-
//   exception filter; a stack overflow as soon as it is raised, through a
//   vectored handler, because the failing thread has almost no stack left
//   for anything else (so a stack overflow is fatal even where some frame
//   would have handled it);
// - abort() and an invalid parameter passed to the C runtime, in each C
//   runtime loaded at installation (msvcrt.dll, and ucrtbase.dll for
//   libraries built with MSVC), with the runtime's abort message turned off;
//   a pure virtual call through the runtime's handler where it has one;
// - std::terminate of the host's own C++ runtime. Libraries that link their
//   own copy of libstdc++ (the engine, plugins, the application) end in
//   abort() through it, which is reported as abort. A pure virtual call in
//   g++-built code takes the same road when the binary links libstdc++'s
//   handler, as this project's binaries do (cmake/windows_binaries.cmake);
//   otherwise the call jumps to address 0, an access violation.
// The C++ runtime's own searches for a handler (libgcc raises a structured
// exception to find one) are let through, so that an uncaught C++ exception
// reaches std::terminate as it would without the reporter.
//
// The report: %LOCALAPPDATA%\Orvanta\crashes\orvanta-<UTC time>-<pid>.dmp
// (report_name.h), folders created when missing; the folder keeps its ten
// newest reports, and a report is there only once it is whole. It holds the
// exception, the thread list with the threads' stacks and thread information
// (the writer thread left out), the loaded and unloaded modules, the handle
// list where the system's dbghelp writes one, and a comment with the line
// below; never heap or other memory, so a user's data and keys stay out of
// it. For abort, terminate, pure virtual calls and invalid parameters the
// exception is made up: code 0x40000015 (STATUS_FATAL_APP_EXIT), the failing
// thread's context as of the call into the runtime (the caller's frame, past
// the runtime's own), its address within that call instruction.
//
// Then the line (fatal_line.h) on standard error and the process ends with
// the exception code as exit status (3 for the runtime exits). Only the
// first fatal error writes a report; the dump is written by a thread started
// here (which loads dbghelp from System32 right away), never on the failing
// thread's stack, and neither a second fault nor a write that hangs or takes
// longer than 30 s keeps the process from ending (fatal_handoff.h); after
// such a write the line says that no report was written.
//
// ORVANTA_CRASH_REPORTS=0 in the environment turns all of this off, so that
// a developer's debugger sees faults as before.
#ifndef CRASH_REPORT_CRASH_REPORTER_H_
#define CRASH_REPORT_CRASH_REPORTER_H_

namespace crash_report {

// Installs the handlers and starts the writer thread. False when turned off
// or when the writer thread cannot be started (nothing is installed then).
// Once per process, on its first thread; later calls return false.
bool InstallCrashReporter();

}  // namespace crash_report

#endif  // CRASH_REPORT_CRASH_REPORTER_H_
