// What a fatal error is called, and the one line it leaves on standard error:
//
//   orvanta: fatal error 0x<CODE> (<name>) in <module>+0x<offset>; crash report <path>
//
// CODE is the exception code in eight upper-case hex digits, the offset the
// faulting address's distance from the module's base in lower-case hex. An
// address outside every module is given as "?+0x<address>". When no report
// could be written the line ends "; no crash report written". The line ends
// with CR LF, as the C runtime's text streams end theirs. Nothing here
// allocates.
#ifndef CRASH_REPORT_FATAL_LINE_H_
#define CRASH_REPORT_FATAL_LINE_H_

#include <cstdint>

#include "crash_report/exception_names.h"
#include "crash_report/fixed_text.h"

namespace crash_report {

// Abort, std::terminate, a pure virtual call and an invalid parameter passed
// to the C runtime are reported as kFatalAppExit and end the process with
// exit status kRuntimeExitStatus, as the runtime does.
inline constexpr uint32_t kRuntimeExitStatus = 3;

using FatalLine = FixedText<char, 4096>;

// `name` names the error; `module` (UTF-8 file name) is null when the address
// lies in no module, `offset` is then the address. `report_path` (UTF-8) is
// null when no report was written.
void FormatFatalLine(uint32_t code, const char* name, const char* module, uint64_t offset,
                     const char* report_path, FatalLine* line);

}  // namespace crash_report

#endif  // CRASH_REPORT_FATAL_LINE_H_
