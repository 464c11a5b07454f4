#include <string>

#include "app/heartbeat/base64.h"
#include "benchmark/benchmark.h"

namespace {

std::string MegabyteOfBytes() {
  std::string bytes(1 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

void BM_Base64EncodeUrlSafe1MB(benchmark::State& state) {
  const std::string input = MegabyteOfBytes();
  std::string output;
  for (auto _ : state) {
    nimbus::Base64EncodeUrlSafe(input, &output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Base64EncodeUrlSafe1MB);

void BM_Base64Decode1MB(benchmark::State& state) {
  std::string encoded;
  nimbus::Base64EncodeUrlSafe(MegabyteOfBytes(), &encoded);
  std::string output;
  for (auto _ : state) {
    if (!nimbus::Base64Decode(encoded, &output)) state.SkipWithError("rejected");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_Base64Decode1MB);

}  // namespace
