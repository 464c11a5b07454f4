// The build id a CodeView debug record carries: the linker writes one into
// the image's debug directory ("RSDS", a 16-byte id, a 32-bit age and a
// file name), the minidump writer copies it into the module's record.
#ifndef TOOLS_ORVANTA_CRASH_BUILD_ID_H_
#define TOOLS_ORVANTA_CRASH_BUILD_ID_H_

#include <string>

#include "tools/orvanta_crash/byte_reader.h"

namespace orvanta_crash {

// The id and age as lower-case hex (40 digits), or "" when the record is
// not an RSDS record.
std::string BuildId(ByteView codeview);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_BUILD_ID_H_
