// Feeds arbitrary bytes to the bridge codec: decoding must never crash, hang or
// read outside the message, must hold no more heap than the base serializer's
// DecodeHeapBound allows (counted through the heap probe), and every record it
// yields must be well formed and survive being written and read again. The
// decoded tree is written back too, which drives the record writers and the
// base serializer.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <variant>

#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/record_value.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using nimbus_core_windows::CoreInitializeResponse;
using nimbus_core_windows::CoreNimbusOptions;

const lattice::StandardMessageCodec& Codec() {
  return lattice::StandardMessageCodec::ForSerializer(
      &nimbus_core_windows::RelayInternalCodecSerializer::Instance());
}

// The record after writing it as a message of its own and reading it back.
template <typename Record>
std::optional<Record> Reread(const Record& record) {
  auto bytes = Codec().Encode(EncodableValue(CustomValue(record)));
  std::unique_ptr<EncodableValue> decoded = Codec().Decode(bytes->data(), bytes->size());
  const Record* again = nimbus_core_windows::RecordIn<Record>(*decoded);
  if (again == nullptr) return std::nullopt;
  return *again;
}

void Check(const EncodableValue& value);

// Every entry, and the map finds each of its keys (also those holding the
// records it decoded, which compare by identity).
void Check(const EncodableMap& map) {
  for (const auto& [key, element] : map) {
    if (map.find(key) == map.end()) __builtin_trap();
    Check(key);
    Check(element);
  }
}

void Check(const EncodableValue& value) {
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) Check(element);
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    Check(*map);
  } else if (const auto* custom = std::get_if<CustomValue>(&value)) {
    if (const auto* options = nimbus_core_windows::RecordIn<CoreNimbusOptions>(*custom)) {
      // Strings and nulls only: the written form reads back exactly.
      std::optional<CoreNimbusOptions> again = Reread(*options);
      if (!again || !(*again == *options)) __builtin_trap();
    } else if (const auto* response =
                   nimbus_core_windows::RecordIn<CoreInitializeResponse>(*custom)) {
      // The constants may hold typed lists whose padding depends on their
      // position in the message, so only the fixed fields are compared.
      std::optional<CoreInitializeResponse> again = Reread(*response);
      if (!again || again->name() != response->name() ||
          !(again->options() == response->options()) ||
          again->optional_flag() != response->optional_flag()) {
        __builtin_trap();
      }
      Check(response->plugin_constants());
    } else {
      __builtin_trap();  // decoding makes no other custom values
    }
  }
}

}  // namespace

// Damaged input makes the codec write a line per fault; with millions of
// inputs those lines would only slow the run and flood its log. Sanitizer
// reports do not go through std::cerr and are unaffected.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<EncodableValue> value;
  {
    const size_t bound = lattice::StandardCodecSerializer::DecodeHeapBound(size);
    lattice::testing_support::HeapProbe probe;
    probe.set_limit(bound);
    try {
      value = Codec().Decode(data, size);
    } catch (const std::bad_alloc&) {
      __builtin_trap();  // decoding needed more than the bound
    }
    if (probe.peak_bytes() > bound) __builtin_trap();
  }
  if (!value) __builtin_trap();  // the codec always yields a value
  Check(*value);
  Codec().Encode(*value);
  return 0;
}
