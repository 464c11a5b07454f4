// The bridge's most common small message, an initializeApp request (the app
// name and a full CoreNimbusOptions, about 150 bytes), encoded and decoded
// through the relay codec, side by side with msgpack-cxx packing and
// unpacking the same fields. And responses nested in each other's constants,
// whose cost per byte must not grow with the depth.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/host_api_request.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

constexpr char kAppName[] = "orvanta-secondary";

// Every field set, with values shaped like a real project's.
CoreNimbusOptions FullOptions() {
  CoreNimbusOptions options("AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUv", "1:448618578101:windows:9e4c1a",
                            "448618578101", "orvanta-demo");
  options.set_option_4("auth.orvanta.dev");
  options.set_database_url("https://orvanta-demo.nimbusdb.dev");
  options.set_storage_bucket("orvanta-demo.appspot.com");
  options.set_option_7("");
  options.set_tracking_id("G-7QX4T2");
  options.set_option_9("");
  options.set_option_10("");
  options.set_option_11("");
  options.set_option_12("");
  options.set_option_13("");
  options.set_option_14("");
  return options;
}

EncodableValue Request() {
  return EncodableValue(
      EncodableList{EncodableValue(kAppName), EncodableValue(CustomValue(FullOptions()))});
}

void RoundTripOurs(benchmark::State& state) {
  const lattice::StandardMessageCodec& codec = BridgeCodec();
  const EncodableValue request = Request();
  size_t bytes = codec.Encode(request)->size();
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> message = codec.Encode(request);
    std::unique_ptr<EncodableValue> decoded = codec.Decode(message->data(), message->size());
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

void PackText(msgpack::packer<msgpack::sbuffer>& packer, const std::string& text) {
  packer.pack_str(static_cast<uint32_t>(text.size()));
  packer.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
}

void PackOptional(msgpack::packer<msgpack::sbuffer>& packer,
                  const std::optional<std::string>& text) {
  if (text) {
    PackText(packer, *text);
  } else {
    packer.pack_nil();
  }
}

// The same request as msgpack: [name, [15 fields]], packed from the record as
// our codec packs it, then unpacked and freed.
void RoundTripMsgpack(benchmark::State& state) {
  const std::string name = kAppName;
  const CoreNimbusOptions options = FullOptions();
  size_t ours = BridgeCodec().Encode(Request())->size();
  size_t theirs = 0;
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_array(2);
    PackText(packer, name);
    packer.pack_array(CoreNimbusOptions::kListSize);
    PackText(packer, options.api_key());
    PackText(packer, options.app_id());
    PackText(packer, options.messaging_sender_id());
    PackText(packer, options.project_id());
    for (const auto* field :
         {&options.option_4(), &options.database_url(), &options.storage_bucket(),
          &options.option_7(), &options.tracking_id(), &options.option_9(), &options.option_10(),
          &options.option_11(), &options.option_12(), &options.option_13(),
          &options.option_14()}) {
      PackOptional(packer, *field);
    }
    theirs = buffer.size();
    msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(handle.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours));
  state.counters["message_bytes"] = static_cast<double>(theirs);
}

// state.range(0) responses, each holding the next in its constants beside 20
// small entries; 42 is as deep as the decoder takes them.
void NestedResponseRoundTrip(benchmark::State& state) {
  std::optional<CoreInitializeResponse> response;
  for (int64_t level = state.range(0); level >= 1; --level) {
    EncodableMap constants;
    for (int32_t i = 0; i < 20; ++i) constants.emplace(i, std::string("constant"));
    if (response) constants.emplace(EncodableValue("inner"), CustomValue(std::move(*response)));
    response.emplace(kAppName, FullOptions(), std::move(constants));
  }
  const lattice::StandardMessageCodec& codec = BridgeCodec();
  const EncodableValue value(CustomValue(std::move(*response)));
  size_t bytes = codec.Encode(value)->size();
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> message = codec.Encode(value);
    std::unique_ptr<EncodableValue> decoded = codec.Decode(message->data(), message->size());
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(RoundTripOurs)->Name("relay_initialize_app_roundtrip/ours")->UseRealTime();
BENCHMARK(RoundTripMsgpack)->Name("relay_initialize_app_roundtrip/msgpack")->UseRealTime();
BENCHMARK(NestedResponseRoundTrip)
    ->Name("relay_nested_response_roundtrip")
    ->ArgName("levels")
    ->Arg(1)
    ->Arg(42)
    ->UseRealTime();

}  // namespace
}  // namespace nimbus_core_windows
