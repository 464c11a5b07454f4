// The orvanta-crash command line: reads a crash report (a minidump the host
// wrote when it died) and prints what happened (see crash_report.h).
//
//   orvanta-crash DUMP [--binaries DIR] [--symbols DIR]
//       --binaries DIR  the shipped binaries, for walking the stack with
//                       their unwind data (else the stack is scanned)
//       --symbols DIR   "<binary file name>.debug" files, for functions and
//                       source lines
//   orvanta-crash -h | --help      the usage text, on `out`
//   orvanta-crash --version        "orvanta-crash VERSION", on `out`
//
// Options may come before or after DUMP, also as --option=DIR; --help and
// --version are honoured wherever they appear, help first.
//
// Exit status: 0 when the report was printed, 1 when DUMP cannot be read
// or is not a well-formed x64 minidump (one line on `err`:
// "orvanta-crash: DUMP: what is wrong"), 2 for bad usage (the usage text on
// `err`, after a line naming the problem), also for a DIR that is not a
// folder.
#ifndef TOOLS_ORVANTA_CRASH_ORVANTA_CRASH_CLI_H_
#define TOOLS_ORVANTA_CRASH_ORVANTA_CRASH_CLI_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace orvanta_crash {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// `args` excludes the program name. Source lines come from
// x86_64-w64-mingw32-addr2line (symbolizer.h).
int RunOrvantaCrash(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_ORVANTA_CRASH_CLI_H_
