// Feeds arbitrary text to the base64 decoder and arbitrary bytes to the
// encoders, and checks both against slow bit-by-bit coders: the decoder must
// accept exactly what the reference accepts, with the same bytes, and every
// encoder must write the reference's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/heartbeat/base64.h"

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string SlowEncode(const std::string& bytes, const char* alphabet, bool padding) {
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

int SlowValue(char c) {
  for (int i = 0; i < 64; ++i) {
    if (c == kStandard[i] || c == kUrlSafe[i]) return i;
  }
  return -1;
}

// Characters of either alphabet; then "=" only to fill up the last group of
// a text whose characters stop two or three into it; no bits left over.
bool SlowDecode(const std::string& text, std::string* bytes) {
  size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  const size_t pads = text.size() - data;
  if (data % 4 == 1) return false;
  if (pads > 0 && (data % 4 == 0 || pads > 4 - data % 4)) return false;
  bytes->clear();
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data; ++i) {
    const int value = SlowValue(text[i]);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded, expected;
  const bool accepted = nimbus::Base64Decode(input, &decoded);
  if (accepted != SlowDecode(input, &expected)) abort();
  if (accepted) {
    if (decoded != expected) abort();
    if (decoded.size() != nimbus::GetBase64DecodedSize(input)) abort();
  }

  using EncodeFn = bool (*)(const std::string&, std::string*);
  struct Coder {
    EncodeFn encode;
    const char* alphabet;
    bool padding;
  };
  const Coder coders[] = {{nimbus::Base64Encode, kStandard, false},
                          {nimbus::Base64EncodeWithPadding, kStandard, true},
                          {nimbus::Base64EncodeUrlSafe, kUrlSafe, false},
                          {nimbus::Base64EncodeUrlSafeWithPadding, kUrlSafe, true}};
  for (const Coder& coder : coders) {
    std::string encoded, back;
    if (!coder.encode(input, &encoded)) abort();
    if (encoded != SlowEncode(input, coder.alphabet, coder.padding)) abort();
    if (coder.padding && encoded.size() != nimbus::GetBase64EncodedSize(size)) abort();
    if (!nimbus::Base64Decode(encoded, &back) || back != input) abort();
  }
  return 0;
}
