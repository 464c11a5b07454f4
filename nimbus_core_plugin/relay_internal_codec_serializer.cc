#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

#include <cstddef>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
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
// the line) when the payload is not the record's list form. The payload is
// used up: a record that can take its fields out of it does.
template <typename Record>
EncodableValue RecordFromPayload(uint8_t type, EncodableValue payload) {
  if (auto* list = std::get_if<EncodableList>(&payload)) {
    if (std::optional<Record> record = Record::TryFromEncodableList(std::move(*list))) {
      return EncodableValue(CustomValue(std::move(*record)));
    }
  }
  std::cerr << "Malformed payload of type " << static_cast<int>(type)
            << " in RelayInternalCodecSerializer::ReadValueOfType" << std::endl;
  return EncodableValue();
}

// Standard type bytes of the options' list form.
constexpr uint8_t kNullType = 0;
constexpr uint8_t kStringType = 7;
constexpr uint8_t kListType = 12;

}  // namespace

void RelayInternalCodecSerializer::WriteText(const std::string& text,
                                             lattice::ByteStreamWriter* stream) const {
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    // Too long for the length field: the base writes what it writes for that.
    WriteValue(EncodableValue(text), stream);
    return;
  }
  stream->WriteByte(kStringType);
  WriteLength(text.size(), stream);
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void RelayInternalCodecSerializer::WriteOptions(const CoreNimbusOptions& options,
                                                lattice::ByteStreamWriter* stream) const {
  // The bytes of WriteValue(options.ToEncodableList()), without copying every
  // field into a list first.
  stream->WriteByte(kListType);
  WriteLength(CoreNimbusOptions::kListSize, stream);
  for (const std::string* text : {&options.api_key(), &options.app_id(),
                                  &options.messaging_sender_id(), &options.project_id()}) {
    WriteText(*text, stream);
  }
  for (const CoreNimbusOptions::Optional* text :
       {&options.option_4(), &options.database_url(), &options.storage_bucket(),
        &options.option_7(), &options.tracking_id(), &options.option_9(), &options.option_10(),
        &options.option_11(), &options.option_12(), &options.option_13(),
        &options.option_14()}) {
    if (*text) {
      WriteText(**text, stream);
    } else {
      stream->WriteByte(kNullType);
    }
  }
}

const RelayInternalCodecSerializer& RelayInternalCodecSerializer::Instance() {
  static const RelayInternalCodecSerializer instance;
  return instance;
}

void RelayInternalCodecSerializer::WriteValue(const EncodableValue& value,
                                              lattice::ByteStreamWriter* stream) const {
  if (const auto* custom = std::get_if<CustomValue>(&value)) {
    if (const auto* options = RecordIn<CoreNimbusOptions>(*custom)) {
      stream->WriteByte(kCoreNimbusOptionsType);
      WriteOptions(*options, stream);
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
