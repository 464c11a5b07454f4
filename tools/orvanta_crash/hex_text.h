// How the tool writes numbers that are addresses, offsets or sizes: "0x"
// and lower-case hex digits, without leading zeros ("0x7ff612341a2b").
#ifndef TOOLS_ORVANTA_CRASH_HEX_TEXT_H_
#define TOOLS_ORVANTA_CRASH_HEX_TEXT_H_

#include <cstdint>
#include <string>

namespace orvanta_crash {

std::string Hex(uint64_t value);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_HEX_TEXT_H_
