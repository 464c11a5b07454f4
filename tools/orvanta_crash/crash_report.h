// The text orvanta-crash prints for a minidump, for example:
//
//   exception: 0xC0000005 (access violation) writing 0x0
//   thread: 4242
//   fault: app.so+0x1a2b Crash at fixture.cc:12
//   stack of thread 4242, walked with the binaries' unwind data:
//     #0 app.so+0x1a2b Crash at fixture.cc:12
//     #1 app.so+0x1c05 Inner at fixture.cc:20
//          inlined into Outer at fixture.cc:31
//     #2 orvanta.exe+0x5120
//     #3 orvanta.exe+0x2f10 (scanned)
//     unwinding stopped: no binary at hand for orvanta.exe
//   modules:
//     app.so 0x7ff600000000 size 0x20000 build id 3f..01: binary matches, symbols match
//     orvanta.exe 0x140000000 size 0x90000: binary: no orvanta.exe, symbols: no orvanta.exe.debug
//
// An address is "<module file name>+0x<offset>", or "0x<address>" in no
// module. Without --binaries the heading says the stack was found by
// scanning; frames found so are marked "(scanned)" either way. Return
// addresses are looked up one byte back, inside their call. The modules'
// lines say what was found for each in the --binaries and --symbols
// folders, and why a file was not used: an address gets a source location
// only from a debug file of the same build (module_files.h), and a
// module's unwind data only from such a binary.
#ifndef TOOLS_ORVANTA_CRASH_CRASH_REPORT_H_
#define TOOLS_ORVANTA_CRASH_CRASH_REPORT_H_

#include <cstddef>
#include <iosfwd>
#include <string>

#include "tools/orvanta_crash/minidump.h"
#include "tools/orvanta_crash/symbolizer.h"

namespace orvanta_crash {

struct ReportOptions {
  std::string binaries_folder;  // "" for none
  std::string symbols_folder;   // "" for none
  size_t max_frames = 256;
};

// Writes the report; `symbolizer` (used only with a symbols folder) is
// asked once per module that has a matching debug file.
void WriteReport(const Minidump& dump, const ReportOptions& options, Symbolizer& symbolizer,
                 std::ostream& out);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_CRASH_REPORT_H_
