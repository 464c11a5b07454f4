// RelayInternalCodecSerializer: the standard serializer extended by the two
// record types of the bridge's channels, at any depth of a message:
//   129  CoreNimbusOptions       payload: its list form as an encoded list
//   130  CoreInitializeResponse  payload: its list form as an encoded list
// Every other value and type byte is the base serializer's business.
//
// Stateless; Instance() is the one process-wide object, made on first use and
// never destroyed (the bridge's codec may encode during static destruction).
// Encoding and decoding may run on any thread.
#ifndef NIMBUS_CORE_PLUGIN_RELAY_INTERNAL_CODEC_SERIALIZER_H_
#define NIMBUS_CORE_PLUGIN_RELAY_INTERNAL_CODEC_SERIALIZER_H_

#include <cstdint>
#include <string>

#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"

namespace nimbus_core_windows {

class RelayInternalCodecSerializer : public lattice::StandardCodecSerializer {
 public:
  static constexpr uint8_t kCoreNimbusOptionsType = 129;
  static constexpr uint8_t kCoreInitializeResponseType = 130;

  RelayInternalCodecSerializer() = default;
  ~RelayInternalCodecSerializer() override = default;

  static const RelayInternalCodecSerializer& Instance();

  void WriteValue(const lattice::EncodableValue& value,
                  lattice::ByteStreamWriter* stream) const override;

  // A 129 or 130 whose payload is not a well-formed list form of its record
  // (not a list, wrong element count, an element of another alternative, a
  // response whose options are missing or malformed) decodes to null and
  // writes one line naming the type byte to standard error; the payload's
  // bytes have been consumed, so decoding goes on after it. Elements are never
  // read outside the decoded list.
  lattice::EncodableValue ReadValueOfType(uint8_t type,
                                          lattice::ByteStreamReader* stream) const override;

 private:
  // The records' list forms, written straight from the records: nothing is
  // copied, so a response nested in another's constants costs what its bytes
  // cost at any depth.
  void WriteOptions(const CoreNimbusOptions& options, lattice::ByteStreamWriter* stream) const;
  void WriteResponse(const CoreInitializeResponse& response,
                     lattice::ByteStreamWriter* stream) const;
  // A string and a map, as the base writes them as values.
  void WriteText(const std::string& text, lattice::ByteStreamWriter* stream) const;
  void WriteMap(const lattice::EncodableMap& map, lattice::ByteStreamWriter* stream) const;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_RELAY_INTERNAL_CODEC_SERIALIZER_H_
