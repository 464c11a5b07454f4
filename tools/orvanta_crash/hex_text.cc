/*
 * Formats a 64-bit value as "0x" and lower-case hex digits without leading zeros, through snprintf
 * into a buffer sized for the widest case.
 */
#include "tools/orvanta_crash/hex_text.h"

#include <cstdio>

namespace orvanta_crash {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace orvanta_crash
