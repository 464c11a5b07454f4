#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

#include <iostream>
#include <optional>
#include <variant>

#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableValue;

namespace {

// Makes the record of type byte `type` from its decoded payload, or null (with
// the line) when the payload is not the record's list form.
template <typename Record>
EncodableValue RecordFromPayload(uint8_t type, const EncodableValue& payload) {
  if (const auto* list = std::get_if<EncodableList>(&payload)) {
    if (std::optional<Record> record = Record::TryFromEncodableList(*list)) {
      return EncodableValue(CustomValue(std::move(*record)));
    }
  }
  std::cerr << "Malformed payload of type " << static_cast<int>(type)
            << " in RelayInternalCodecSerializer::ReadValueOfType" << std::endl;
  return EncodableValue();
}

}  // namespace

const RelayInternalCodecSerializer& RelayInternalCodecSerializer::Instance() {
  static const RelayInternalCodecSerializer instance;
  return instance;
}

void RelayInternalCodecSerializer::WriteValue(const EncodableValue& value,
                                              lattice::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomValue>(&value)) {
    if (const auto* options = RecordIn<CoreNimbusOptions>(*custom)) {
      stream->WriteByte(kCoreNimbusOptionsType);
      WriteValue(EncodableValue(options->ToEncodableList()), stream);
      return;
    }
    if (const auto* response = RecordIn<CoreInitializeResponse>(*custom)) {
      stream->WriteByte(kCoreInitializeResponseType);
      WriteValue(EncodableValue(response->ToEncodableList()), stream);
      return;
    }
  }
  lattice::StandardCodecSerializer::WriteValue(value, stream);
}

EncodableValue RelayInternalCodecSerializer::ReadValueOfType(
    uint8_t type, lattice::ByteStreamReader* stream) const {
  switch (type) {
    case kCoreNimbusOptionsType:
      return RecordFromPayload<CoreNimbusOptions>(type, ReadValue(stream));
    case kCoreInitializeResponseType:
      return RecordFromPayload<CoreInitializeResponse>(type, ReadValue(stream));
    default:
      return lattice::StandardCodecSerializer::ReadValueOfType(type, stream);
  }
}

}  // namespace nimbus_core_windows
