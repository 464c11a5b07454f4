#include <cstdint>
#include <string>
#include <vector>

#include "app/heartbeat/zlib_wrapper.h"
#include "app/runtime/variant_testing.h"
#include "app/runtime/variant_util.h"
#include "benchmark/benchmark.h"

namespace {

// Gzip of the compact JSON of 100 user agents with 30 dates each, with one
// ZLib object reused across runs as the heartbeat controller would.
void BM_CompressHeartbeatJson(benchmark::State& state) {
  const std::string json =
      nimbus::VariantToJson(nimbus::HeartbeatShapedVariant(100, 30));
  const auto* source = reinterpret_cast<const uint8_t*>(json.data());
  std::vector<uint8_t> out(json.size() + 1024);
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  size_t len = 0;
  for (auto _ : state) {
    len = out.size();
    if (zlib.Compress(out.data(), &len, source, json.size()) != Z_OK) {
      state.SkipWithError("compress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
  state.counters["json_bytes"] = static_cast<double>(json.size());
  state.counters["gzip_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_CompressHeartbeatJson);

}  // namespace
