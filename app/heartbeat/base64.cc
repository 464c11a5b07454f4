#include "app/heartbeat/base64.h"

#include <cstdint>
#include <utility>

namespace nimbus {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kInvalid = -1;
constexpr int kPad = -2;

// Value of one input character in either alphabet, kPad for "=", kInvalid
// for everything else (including every byte of 0x80 and above).
int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  if (c == '=') return kPad;
  return kInvalid;
}

bool Encode(const std::string& input, std::string* output,
            const char* alphabet, bool padding) {
  if (output == nullptr) return false;
  const size_t n = input.size();
  std::string result(GetBase64EncodedSize(n), '=');
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    const unsigned b0 = in[i];
    const unsigned b1 = i + 1 < n ? in[i + 1] : 0;
    const unsigned b2 = i + 2 < n ? in[i + 2] : 0;
    result[o] = alphabet[b0 >> 2];
    result[o + 1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (i + 1 < n) result[o + 2] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    if (i + 2 < n) result[o + 3] = alphabet[b2 & 63];
    o += 4;
  }
  if (!padding) {
    while (!result.empty() && result.back() == '=') result.pop_back();
  }
  *output = std::move(result);
  return true;
}

// Character `i` of the text, with positions past the end reading as "=".
unsigned char CharAt(const std::string& input, size_t i) {
  return i < input.size() ? static_cast<unsigned char>(input[i]) : '=';
}

}  // namespace

size_t GetBase64EncodedSize(size_t input_size) {
  return (input_size + 2) / 3 * 4;
}

size_t GetBase64DecodedSize(const std::string& input) {
  const size_t len = input.size();
  if (len == 0 || len % 4 == 1) return 0;
  // Full groups give 3 bytes; the last group gives one byte less for each
  // "=" (written or implied by the missing characters) at its end.
  const size_t last = (len - 1) / 4 * 4;
  size_t size = last / 4 * 3 + 3;
  if (CharAt(input, last + 3) == '=') {
    --size;
    if (CharAt(input, last + 2) == '=') --size;
  }
  return size;
}

bool Base64Encode(const std::string& input, std::string* output) {
  return Encode(input, output, kStandardAlphabet, false);
}

bool Base64EncodeWithPadding(const std::string& input, std::string* output) {
  return Encode(input, output, kStandardAlphabet, true);
}

bool Base64EncodeUrlSafe(const std::string& input, std::string* output) {
  return Encode(input, output, kUrlSafeAlphabet, false);
}

bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output) {
  return Encode(input, output, kUrlSafeAlphabet, true);
}

bool Base64Decode(const std::string& input, std::string* output) {
  if (output == nullptr) return false;
  const size_t len = input.size();
  if (len % 4 == 1) return false;
  std::string result;
  result.reserve(GetBase64DecodedSize(input));
  for (size_t i = 0; i < len; i += 4) {
    int v[4];
    for (size_t k = 0; k < 4; ++k) {
      v[k] = DecodeChar(CharAt(input, i + k));
      if (v[k] == kInvalid) return false;
    }
    if (v[0] == kPad || v[1] == kPad) return false;
    const bool last_group = i + 4 >= len;
    if (v[2] == kPad && (!last_group || v[3] != kPad)) return false;
    if (v[3] == kPad && !last_group) return false;

    const uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) |
                          (static_cast<uint32_t>(v[1]) << 12) |
                          (v[2] == kPad ? 0u : static_cast<uint32_t>(v[2]) << 6) |
                          (v[3] == kPad ? 0u : static_cast<uint32_t>(v[3]));
    const char b0 = static_cast<char>(bits >> 16);
    const char b1 = static_cast<char>((bits >> 8) & 0xFF);
    const char b2 = static_cast<char>(bits & 0xFF);
    result.push_back(b0);
    if (v[2] == kPad) {
      // One byte encoded: the bits of the second one must all be zero.
      if (b1 != 0) return false;
      continue;
    }
    result.push_back(b1);
    if (v[3] == kPad) {
      if (b2 != 0) return false;
      continue;
    }
    result.push_back(b2);
  }
  *output = std::move(result);
  return true;
}

}  // namespace nimbus
