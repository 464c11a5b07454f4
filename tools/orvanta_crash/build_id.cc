/*
 * Turns the 20 bytes after an RSDS signature into 40 hex digits, high nibble first; a shorter or
 * different record yields an empty string.
 */
#include "tools/orvanta_crash/build_id.h"

#include <cstdint>

namespace orvanta_crash {

std::string BuildId(ByteView codeview) {
  constexpr uint32_t kRsdsSignature = 0x53445352;  // "RSDS"
  constexpr size_t kIdAndAgeSize = 20;
  uint32_t signature = 0;
  ByteView id;
  if (!codeview.Read(0, &signature) || signature != kRsdsSignature ||
      !codeview.Sub(4, kIdAndAgeSize, &id)) {
    return std::string();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < id.size(); ++i) {
    hex.push_back(kDigits[id.data()[i] >> 4]);
    hex.push_back(kDigits[id.data()[i] & 0xF]);
  }
  return hex;
}

}  // namespace orvanta_crash
