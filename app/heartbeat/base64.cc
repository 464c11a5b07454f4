#include "app/heartbeat/base64.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace nimbus {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kInvalid = -1;
constexpr int8_t kPad = -2;

// The fast loops store whole words: they assume a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "base64 word stores assume little-endian byte order");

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

// For the groups before the last one: the bits each of the four characters
// of a group puts into the group's three bytes, already placed where a
// little-endian 32-bit store of the three bytes wants them. "=" and every
// character outside both alphabets set kBadBits, which no valid character
// touches.
constexpr uint32_t kBadBits = 0xFF000000u;

struct GroupTables {
  uint32_t bits[4][256];
};

constexpr GroupTables MakeGroupTables() {
  GroupTables t{};
  for (int c = 0; c < 256; ++c) {
    const int8_t v = kDecodeTable.value[c];
    if (v < 0) {
      for (auto& table : t.bits) table[c] = kBadBits;
      continue;
    }
    const auto u = static_cast<uint32_t>(v);
    t.bits[0][c] = u << 2;                                // byte 0, high 6 bits
    t.bits[1][c] = (u >> 4) | ((u & 0x0F) << 12);         // byte 0 low 2, byte 1 high 4
    t.bits[2][c] = ((u >> 2) << 8) | ((u & 0x03) << 22);  // byte 1 low 4, byte 2 high 2
    t.bits[3][c] = u << 16;                               // byte 2, low 6 bits
  }
  return t;
}

constexpr GroupTables kGroupTables = MakeGroupTables();

// Little-endian bits of one group of four characters at `in`.
uint32_t GroupBits(const unsigned char* in) {
  return kGroupTables.bits[0][in[0]] | kGroupTables.bits[1][in[1]] |
         kGroupTables.bits[2][in[2]] | kGroupTables.bits[3][in[3]];
}

// Both characters for each 12-bit value, in output order.
struct PairTable {
  char pair[4096][2];
};

constexpr PairTable MakePairTable(const char* alphabet) {
  PairTable t{};
  for (int i = 0; i < 4096; ++i) {
    t.pair[i][0] = alphabet[i >> 6];
    t.pair[i][1] = alphabet[i & 63];
  }
  return t;
}

constexpr PairTable kStandardPairs = MakePairTable(kStandardAlphabet);
constexpr PairTable kUrlSafePairs = MakePairTable(kUrlSafeAlphabet);

uint64_t LoadBigEndian64(const unsigned char* in) {
  uint64_t word;
  memcpy(&word, in, sizeof(word));
  return __builtin_bswap64(word);
}

bool Encode(const std::string& input, std::string* output,
            const char* alphabet, const PairTable& pairs, bool padding) {
  if (output == nullptr) return false;
  const size_t n = input.size();
  const size_t full = n / 3 * 4;
  const size_t rest = n % 3;
  const size_t size = padding ? GetBase64EncodedSize(n) : full + (rest == 0 ? 0 : rest + 1);
  std::string result(size, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  char* out = &result[0];

  // Six bytes (two groups) per step, read as one word; stops while eight
  // bytes are still readable.
  size_t i = 0;
  for (; i + 8 <= n; i += 6, out += 8) {
    const uint64_t word = LoadBigEndian64(in + i);
    memcpy(out, pairs.pair[(word >> 52) & 0xFFF], 2);
    memcpy(out + 2, pairs.pair[(word >> 40) & 0xFFF], 2);
    memcpy(out + 4, pairs.pair[(word >> 28) & 0xFFF], 2);
    memcpy(out + 6, pairs.pair[(word >> 16) & 0xFFF], 2);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t bits = (static_cast<uint32_t>(in[i]) << 16) |
                          (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
    memcpy(out, pairs.pair[bits >> 12], 2);
    memcpy(out + 2, pairs.pair[bits & 0xFFF], 2);
  }
  if (rest != 0) {
    const unsigned b0 = in[i];
    const unsigned b1 = rest == 2 ? in[i + 1] : 0;
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (rest == 2) *out++ = alphabet[(b1 & 15) << 2];
    if (padding) {
      while (out != result.data() + size) *out++ = '=';
    }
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
  return Encode(input, output, kStandardAlphabet, kStandardPairs, false);
}

bool Base64EncodeWithPadding(const std::string& input, std::string* output) {
  return Encode(input, output, kStandardAlphabet, kStandardPairs, true);
}

bool Base64EncodeUrlSafe(const std::string& input, std::string* output) {
  return Encode(input, output, kUrlSafeAlphabet, kUrlSafePairs, false);
}

bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output) {
  return Encode(input, output, kUrlSafeAlphabet, kUrlSafePairs, true);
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

  // Every group but the last: four alphabet characters, no "=". Two groups
  // per step with one validity check; each group's three bytes go out as a
  // four-byte store whose spare byte the next group (or the last group's
  // bytes, written below) overwrites.
  const size_t last = (len - 1) / 4 * 4;
  size_t i = 0;
  for (; i + 8 <= last; i += 8, out += 6) {
    const uint32_t first = GroupBits(in + i);
    const uint32_t second = GroupBits(in + i + 4);
    if (((first | second) & kBadBits) != 0) return false;
    memcpy(out, &first, 4);
    memcpy(out + 3, &second, 4);
  }
  for (; i < last; i += 4, out += 3) {
    const uint32_t bits = GroupBits(in + i);
    if ((bits & kBadBits) != 0) return false;
    memcpy(out, &bits, 4);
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
