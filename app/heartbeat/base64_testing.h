// Slow, obviously right base64 coders, bit by bit, that the tests and the
// fuzzer hold the table-driven ones in base64.h against.
#ifndef APP_HEARTBEAT_BASE64_TESTING_H_
#define APP_HEARTBEAT_BASE64_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbus {
namespace reference {

inline constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline std::string BitByBitEncode(const std::string& bytes, const char* alphabet,
                                  bool padding) {
  std::string text;
  uint32_t bits = 0;
  int count = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      text.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  if (count > 0) text.push_back(alphabet[(bits << (6 - count)) & 63]);
  while (padding && text.size() % 4 != 0) text.push_back('=');
  return text;
}

// The 6-bit value of a character of either alphabet; -1 for any other.
inline int BitByBitValue(char c) {
  for (int i = 0; i < 64; ++i) {
    if (c == kStandardAlphabet[i] || c == kUrlSafeAlphabet[i]) return i;
  }
  return -1;
}

// Characters of either alphabet; then "=" only to fill up the last group of
// a text whose characters stop two or three into it; no bits left over.
inline bool BitByBitDecode(const std::string& text, std::string* bytes) {
  size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  const size_t pads = text.size() - data;
  if (data % 4 == 1) return false;
  if (pads > 0 && (data % 4 == 0 || pads > 4 - data % 4)) return false;
  bytes->clear();
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data; ++i) {
    const int value = BitByBitValue(text[i]);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes->push_back(static_cast<char>(bits >> count));
    }
  }
  return (bits & ((1u << count) - 1)) == 0;
}

}  // namespace reference
}  // namespace nimbus

#endif  // APP_HEARTBEAT_BASE64_TESTING_H_
