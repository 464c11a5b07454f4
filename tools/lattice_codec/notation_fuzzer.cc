// Fuzzes the notation parser, plain and with the relay notation.
//
// Text it accepts holds exactly the characters of the printer's text for the
// parsed value: one spelling per value, only map entries may come in another
// order. The value encodes to a message that the matching decoder reads
// whole, refusing nothing, so the encoder takes exactly what the decoder
// takes. And the round trip is stable: the decoded message prints as the
// parsed value did, and that text parses and encodes to the same bytes.
//
// The last holds only where the keys' text fixes the order of a map. Custom
// keys order by address, and a NaN in a key is equal to every number (which
// makes the ordering intransitive), so a map holding either may come back
// from the decoder in another order or short of an entry; for those only the
// first two properties are checked.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/record_value.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"
#include "tools/lattice_codec/relay_notation.h"

namespace {

using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

template <typename T>
bool AnyNan(const std::vector<T>& list) {
  return std::any_of(list.begin(), list.end(), [](T x) { return std::isnan(x); });
}

// Whether some map in `value` has keys whose order its text does not fix
// (see above). `in_key`: `value` is, or is inside, a map key.
bool LooseKeyOrder(const EncodableValue& value, bool in_key = false) {
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    for (const auto& [key, entry] : *map) {
      if (LooseKeyOrder(key, true) || LooseKeyOrder(entry, in_key)) return true;
    }
    return false;
  }
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    for (const EncodableValue& element : *list) {
      if (LooseKeyOrder(element, in_key)) return true;
    }
    return false;
  }
  if (const auto* custom = std::get_if<lattice::CustomValue>(&value)) {
    if (in_key) return true;
    // The one record that carries a map.
    const auto* response =
        nimbus_core_windows::RecordIn<nimbus_core_windows::CoreInitializeResponse>(*custom);
    return response != nullptr && LooseKeyOrder(EncodableValue(response->ToEncodableList()));
  }
  if (!in_key) return false;
  if (const auto* number = std::get_if<double>(&value)) return std::isnan(*number);
  if (const auto* doubles = std::get_if<std::vector<double>>(&value)) return AnyNan(*doubles);
  if (const auto* floats = std::get_if<std::vector<float>>(&value)) return AnyNan(*floats);
  return false;
}

std::string Sorted(std::string text) {
  std::sort(text.begin(), text.end());
  return text;
}

std::vector<uint8_t> Encode(const lattice::StandardCodecSerializer& serializer,
                            const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  lattice::ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

void Check(const std::string& text, const lattice_codec::NotationExtension* notation,
           const lattice::StandardCodecSerializer& serializer) {
  lattice_codec::NotationParser parser(text, notation);
  std::optional<EncodableValue> value = parser.ParseAll();
  if (!value) {
    if (parser.error().position == 0 || parser.error().position > text.size() + 1) {
      std::abort();  // every error names a position in the text
    }
    return;
  }
  lattice_codec::NotationPrinter printer(notation);
  const std::string printed = printer.Print(*value);
  if (Sorted(printed) != Sorted(text)) {
    std::abort();  // more than the order of map entries differs
  }
  const std::vector<uint8_t> bytes = Encode(serializer, *value);
  lattice::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  EncodableValue decoded = serializer.ReadValue(&reader);
  if (reader.Failed() || reader.position() != bytes.size()) {
    std::abort();  // the decoder refused part of what the parser accepted
  }
  if (LooseKeyOrder(*value)) {
    return;
  }
  if (printer.Print(decoded) != printed) {
    std::abort();
  }
  lattice_codec::NotationParser again(printed, notation);
  std::optional<EncodableValue> reparsed = again.ParseAll();
  if (!reparsed || printer.Print(*reparsed) != printed || Encode(serializer, *reparsed) != bytes) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer null_buffer;
  std::cerr.rdbuf(&null_buffer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text, nullptr, lattice::StandardCodecSerializer::Instance());
  Check(text, &lattice_codec::RelayNotation::Instance(),
        nimbus_core_windows::RelayInternalCodecSerializer::Instance());
  return 0;
}
