// Feeds arbitrary text to the base64 decoder and checks that whatever it
// accepts re-encodes to a text it decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/heartbeat/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (nimbus::Base64Decode(input, &decoded)) {
    if (decoded.size() != nimbus::GetBase64DecodedSize(input)) abort();
    std::string encoded, again;
    if (!nimbus::Base64EncodeUrlSafe(decoded, &encoded)) abort();
    if (!nimbus::Base64Decode(encoded, &again) || again != decoded) abort();
  }

  // Every byte string survives both alphabets.
  std::string encoded, back;
  if (!nimbus::Base64EncodeWithPadding(input, &encoded)) abort();
  if (encoded.size() != nimbus::GetBase64EncodedSize(size)) abort();
  if (!nimbus::Base64Decode(encoded, &back) || back != input) abort();
  return 0;
}
