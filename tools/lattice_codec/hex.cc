/*
 * Converts between hex text and bytes. ParseHex reads digit pairs of either case and skips blanks.
 * On the first bad character or an unpaired digit it stops and reports a 1-based character
 * position. FormatHex writes lowercase pairs joined by single spaces, which ParseHex reads back.
 */
#include "tools/lattice_codec/hex.h"

namespace lattice_codec {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Requires non-null `bytes` and `error`. `error` is written only on failure, and `bytes` may then
// hold the pairs already parsed.
bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes, HexError* error) {
  bytes->clear();
  // Holds the pending first digit of a pair, or -1 when none is pending. `high_position` keeps its
  // index so an odd count can point at it.
  int high = -1;
  size_t high_position = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsBlank(c)) {
      continue;
    }
    int value = DigitValue(c);
    if (value < 0) {
      // The char is made unsigned so bytes above 127 print as 128 to 255; for example 0xC3 gives
      // "byte 195". Only printable, non-blank ASCII is quoted.
      unsigned char byte = static_cast<unsigned char>(c);
      error->position = i + 1;
      error->message = byte >= 0x21 && byte < 0x7f
                           ? std::string("'") + c + "' is not a hex digit"
                           : "byte " + std::to_string(byte) + " is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = value;
      high_position = i;
    } else {
      bytes->push_back(static_cast<uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  // For "01 2", the '2' at index 3 is left unpaired, so the position is 4.
  if (high >= 0) {
    error->position = high_position + 1;
    error->message = "odd number of hex digits: this one has no partner";
    return false;
  }
  return true;
}

std::string FormatHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Three characters per byte is two digits plus a separator, one more than the text needs.
  text.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      text.push_back(' ');
    }
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace lattice_codec
