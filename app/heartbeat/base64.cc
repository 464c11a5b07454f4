#include "app/heartbeat/base64.h"

#include <cstdint>
#include <utility>

namespace nimbus {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kInvalid = -1;
constexpr int8_t kPad = -2;

struct DecodeTable {
  int8_t value[256];
};

// Value of each input byte in either alphabet, kPad for "=", kInvalid for
// everything else (including every byte of 0x80 and above).
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable table{};
  for (int c = 0; c < 256; ++c) table.value[c] = kInvalid;
  for (int i = 0; i < 64; ++i) {
    table.value[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<int8_t>(i);
    table.value[static_cast<unsigned char>(kUrlSafeAlphabet[i])] = static_cast<int8_t>(i);
  }
  table.value[static_cast<unsigned char>('=')] = kPad;
  return table;
}

constexpr DecodeTable kDecodeTable = MakeDecodeTable();

int8_t DecodeChar(unsigned char c) { return kDecodeTable.value[c]; }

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
  if (len == 0) {
    output->clear();
    return true;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  std::string result((len + 3) / 4 * 3, '\0');
  char* out = &result[0];

  // Every group but the last: four alphabet characters, no "=".
  const size_t last = (len - 1) / 4 * 4;
  for (size_t i = 0; i < last; i += 4, out += 3) {
    const int8_t v0 = DecodeChar(in[i]);
    const int8_t v1 = DecodeChar(in[i + 1]);
    const int8_t v2 = DecodeChar(in[i + 2]);
    const int8_t v3 = DecodeChar(in[i + 3]);
    if ((v0 | v1 | v2 | v3) < 0) return false;
    const uint32_t bits = (static_cast<uint32_t>(v0) << 18) |
                          (static_cast<uint32_t>(v1) << 12) |
                          (static_cast<uint32_t>(v2) << 6) |
                          static_cast<uint32_t>(v3);
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
  }

  // The last group; missing characters count as "=".
  int8_t v[4];
  for (size_t k = 0; k < 4; ++k) {
    v[k] = DecodeChar(CharAt(input, last + k));
    if (v[k] == kInvalid) return false;
  }
  if (v[0] == kPad || v[1] == kPad) return false;
  if (v[2] == kPad && v[3] != kPad) return false;
  const uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) |
                        (static_cast<uint32_t>(v[1]) << 12) |
                        (v[2] == kPad ? 0u : static_cast<uint32_t>(v[2]) << 6) |
                        (v[3] == kPad ? 0u : static_cast<uint32_t>(v[3]));
  const char bytes[3] = {static_cast<char>(bits >> 16),
                         static_cast<char>(bits >> 8), static_cast<char>(bits)};
  // Bytes the group encodes; the bits of the ones it does not must be zero.
  const size_t count = v[2] == kPad ? 1 : v[3] == kPad ? 2 : 3;
  for (size_t k = count; k < 3; ++k) {
    if (bytes[k] != 0) return false;
  }
  for (size_t k = 0; k < count; ++k) *out++ = bytes[k];

  result.resize(static_cast<size_t>(out - result.data()));
  *output = std::move(result);
  return true;
}

}  // namespace nimbus
