#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

#include <cstddef>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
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

// Standard type bytes of the records' list forms.
constexpr uint8_t kNullType = 0;
constexpr uint8_t kTrueType = 1;
constexpr uint8_t kFalseType = 2;
constexpr uint8_t kStringType = 7;
constexpr uint8_t kListType = 12;
constexpr uint8_t kMapType = 13;

// Whether the length field can announce `length`; the base writes what it
// writes for a value that is too long.
bool LengthFits(size_t length) { return length <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

void RelayInternalCodecSerializer::WriteText(const std::string& text,
                                             lattice::ByteStreamWriter* stream) const {
  if (!LengthFits(text.size())) return WriteValue(EncodableValue(text), stream);
  stream->WriteByte(kStringType);
  WriteLength(text.size(), stream);
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void RelayInternalCodecSerializer::WriteMap(const EncodableMap& map,
                                            lattice::ByteStreamWriter* stream) const {
  if (!LengthFits(map.size())) return WriteValue(EncodableValue(map), stream);
  stream->WriteByte(kMapType);
  WriteLength(map.size(), stream);
  for (const auto& [key, value] : map) {
    WriteValue(key, stream);
    WriteValue(value, stream);
  }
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

void RelayInternalCodecSerializer::WriteResponse(const CoreInitializeResponse& response,
                                                 lattice::ByteStreamWriter* stream) const {
  // The bytes of WriteValue(response.ToEncodableList()), without copying the
  // constants into a list first.
  stream->WriteByte(kListType);
  WriteLength(CoreInitializeResponse::kListSize, stream);
  WriteText(response.name(), stream);
  stream->WriteByte(kCoreNimbusOptionsType);
  WriteOptions(response.options(), stream);
  const std::optional<bool>& flag = response.optional_flag();
  stream->WriteByte(!flag ? kNullType : (*flag ? kTrueType : kFalseType));
  WriteMap(response.plugin_constants(), stream);
}

const RelayInternalCodecSerializer& RelayInternalCodecSerializer::Instance() {
  // Never destroyed, like the codecs over it: channels may encode during
  // static destruction, also from objects made before this one.
  static const RelayInternalCodecSerializer* const instance = new RelayInternalCodecSerializer();
  return *instance;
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
      WriteResponse(*response, stream);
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
