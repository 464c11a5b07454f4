// Feeds arbitrary bytes to the gzip reader (into a fixed buffer and into a
// new buffer under a maximum) and checks that compressing them round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/heartbeat/zlib_wrapper.h"
#include "app/log.h"

namespace {

// Keeps the output quiet; a failed internal check still ends the run.
void FuzzLogCallback(nimbus::LogLevel level, const char* message, void*) {
  if (level == nimbus::kLogLevelAssert) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbus::SetLogCallback(&FuzzLogCallback, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();

  std::vector<uint8_t> out(1 << 16);
  size_t out_len = out.size();
  if (zlib.Uncompress(out.data(), &out_len, data, size) == Z_OK &&
      out_len > out.size()) {
    abort();
  }

  constexpr size_t kMaximum = 1 << 20;
  std::unique_ptr<uint8_t[]> buffer;
  size_t len = kMaximum;
  const int err = zlib.UncompressIntoNewBuffer(&buffer, &len, data, size);
  if ((err == Z_OK) != (buffer != nullptr) || (err == Z_OK && len > kMaximum)) {
    abort();
  }

  std::vector<uint8_t> packed(size + size / 100 + 64);
  size_t packed_len = packed.size();
  if (zlib.Compress(packed.data(), &packed_len, data, size) != Z_OK) abort();
  std::vector<uint8_t> unpacked(size);
  size_t unpacked_len = unpacked.size();
  if (zlib.Uncompress(unpacked.data(), &unpacked_len, packed.data(),
                      packed_len) != Z_OK ||
      unpacked_len != size || (size > 0 && memcmp(unpacked.data(), data, size) != 0)) {
    abort();
  }
  return 0;
}
