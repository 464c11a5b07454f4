#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/runtime/variant_testing.h"
#include "app/runtime/variant_util.h"
#include "benchmark/benchmark.h"

namespace {

// The heartbeat payload's worst case: 100 user agents with 30 dates each.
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

// ---- Side by side with nlohmann::json -----------------------------------
//
// The peer dumps an nlohmann::json tree of the same content, built once
// outside the timed loop, as our tree is.

// Only what the heartbeat tree holds: strings, lists, and maps with string
// keys.
nlohmann::json ToNlohmann(const nimbus::Variant& value) {
  if (value.is_vector()) {
    nlohmann::json list = nlohmann::json::array();
    for (const nimbus::Variant& item : value.vector()) list.push_back(ToNlohmann(item));
    return list;
  }
  if (value.is_map()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : value.map()) {
      object[entry.first.AsString().string_value()] = ToNlohmann(entry.second);
    }
    return object;
  }
  if (value.is_int64()) return value.int64_value();
  if (value.is_double()) return value.double_value();
  if (value.is_bool()) return value.bool_value();
  if (value.is_string()) return value.string_value();
  return nullptr;
}

// The heartbeat tree in both forms, or a skip when our text does not parse
// to the peer's tree.
bool HeartbeatTrees(benchmark::State& state, nimbus::Variant* ours, nlohmann::json* theirs) {
  *ours = nimbus::HeartbeatShapedVariant(100, 30);
  *theirs = ToNlohmann(*ours);
  const std::string json = nimbus::VariantToJson(*ours);
  if (nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false) != *theirs) {
    state.SkipWithError("our JSON does not parse to the nlohmann tree");
    return false;
  }
  return true;
}

void BM_HeartbeatOurs(benchmark::State& state) {
  nimbus::Variant tree;
  nlohmann::json peer;
  if (!HeartbeatTrees(state, &tree, &peer)) return;
  size_t size = 0;
  for (auto _ : state) {
    const std::string json = nimbus::VariantToJson(tree);
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_HeartbeatNlohmann(benchmark::State& state) {
  nimbus::Variant tree;
  nlohmann::json peer;
  if (!HeartbeatTrees(state, &tree, &peer)) return;
  size_t size = 0;
  for (auto _ : state) {
    const std::string json = peer.dump();
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_HeartbeatOurs)->Name("variant_to_json_heartbeat/ours")->UseRealTime();
BENCHMARK(BM_HeartbeatNlohmann)->Name("variant_to_json_heartbeat/nlohmann")->UseRealTime();

}  // namespace
