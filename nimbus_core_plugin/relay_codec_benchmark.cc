// The bridge's most common small message, an initializeApp request (the app
// name and a full CoreNimbusOptions, about 150 bytes), encoded and decoded
// through the relay codec, side by side with msgpack-cxx packing and
// unpacking the same fields.
#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/host_api_request.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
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

BENCHMARK(RoundTripOurs)->Name("relay_initialize_app_roundtrip/ours")->UseRealTime();
BENCHMARK(RoundTripMsgpack)->Name("relay_initialize_app_roundtrip/msgpack")->UseRealTime();

}  // namespace
}  // namespace nimbus_core_windows
