// Feeds arbitrary text to the base64 decoder and arbitrary bytes to the
// encoders, and checks both against slow bit-by-bit coders: the decoder must
// accept exactly what the reference accepts, with the same bytes, and every
// encoder must write the reference's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/heartbeat/base64.h"
#include "app/heartbeat/base64_testing.h"

using nimbus::reference::BitByBitDecode;
using nimbus::reference::BitByBitEncode;
using nimbus::reference::kStandardAlphabet;
using nimbus::reference::kUrlSafeAlphabet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded, expected;
  const bool accepted = nimbus::Base64Decode(input, &decoded);
  if (accepted != BitByBitDecode(input, &expected)) abort();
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
  const Coder coders[] = {{nimbus::Base64Encode, kStandardAlphabet, false},
                          {nimbus::Base64EncodeWithPadding, kStandardAlphabet, true},
                          {nimbus::Base64EncodeUrlSafe, kUrlSafeAlphabet, false},
                          {nimbus::Base64EncodeUrlSafeWithPadding, kUrlSafeAlphabet, true}};
  for (const Coder& coder : coders) {
    std::string encoded, back;
    if (!coder.encode(input, &encoded)) abort();
    if (encoded != BitByBitEncode(input, coder.alphabet, coder.padding)) abort();
    if (coder.padding && encoded.size() != nimbus::GetBase64EncodedSize(size)) abort();
    if (!nimbus::Base64Decode(encoded, &back) || back != input) abort();
  }
  return 0;
}
