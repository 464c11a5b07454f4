#include <string>
#include <vector>

#include "app/runtime/variant_testing.h"
#include "app/runtime/variant_util.h"
#include "benchmark/benchmark.h"

namespace {

// The heartbeat payload's worst case: 100 user agents with 30 dates each.
void BM_VariantToJsonHeartbeat(benchmark::State& state) {
  const nimbus::Variant tree = nimbus::HeartbeatShapedVariant(100, 30);
  size_t size = 0;
  for (auto _ : state) {
    const std::string json = nimbus::VariantToJson(tree);
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_VariantToJsonHeartbeat);

void BM_JsonToVariantHeartbeat(benchmark::State& state) {
  const std::string json =
      nimbus::VariantToJson(nimbus::HeartbeatShapedVariant(100, 30));
  for (auto _ : state) {
    nimbus::Variant value = nimbus::JsonToVariant(json.c_str());
    benchmark::DoNotOptimize(&value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_JsonToVariantHeartbeat);

void BM_FlexbufferRoundTripHeartbeat(benchmark::State& state) {
  const nimbus::Variant tree = nimbus::HeartbeatShapedVariant(100, 30);
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = nimbus::VariantToFlexbuffer(tree);
    nimbus::Variant value = nimbus::FlexbufferToVariant(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(&value);
  }
}
BENCHMARK(BM_FlexbufferRoundTripHeartbeat);

}  // namespace
