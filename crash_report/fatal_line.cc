/*
 * Builds the line in the fixed buffer without allocating: the code is padded to eight upper-case
 * hex digits, the offset is unpadded lower case, and EndWith keeps CR LF even when the path is
 * cut.
 */
#include "crash_report/fatal_line.h"

namespace crash_report {

void FormatFatalLine(uint32_t code, const char* name, const char* module, uint64_t offset,
                     const char* report_path, FatalLine* line) {
  line->Clear();
  line->Append("orvanta: fatal error 0x")
      .AppendHex(code, 8, true)
      .Append(" (")
      .Append(name)
      .Append(") in ")
      .Append(module != nullptr ? module : "?")
      .Append("+0x")
      .AppendHex(offset);
  if (report_path != nullptr) {
    line->Append("; crash report ").Append(report_path);
  } else {
    line->Append("; no crash report written");
  }
  line->EndWith("\r\n");
}

}  // namespace crash_report
