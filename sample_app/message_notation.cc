/*
 * Builds a MessageNotation that converts between text in the lattice-codec notation and message
 * bytes of the standard codec for a serializer. `parse` parses the whole text into a value and
 * encodes it; `print` decodes the bytes and prints the value. Both lambdas capture only the codec
 * and extension pointers, so those must outlive the result.
 */
#include "sample_app/message_notation.h"

#include <memory>
#include <optional>

#include "client_wrapper/standard_message_codec.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace sample_app {

MessageNotation CodecNotation(const lattice::StandardCodecSerializer* serializer,
                              const lattice_codec::NotationExtension* extension) {
  // A pointer to the codec ForSerializer returns, so the lambdas can capture it by value.
  const lattice::StandardMessageCodec* codec = &lattice::StandardMessageCodec::ForSerializer(serializer);
  MessageNotation notation;
  notation.parse = [codec, extension](const std::string& text, std::vector<uint8_t>* message,
                                      std::string* error) {
    lattice_codec::NotationParser parser(text, extension);
    std::optional<lattice::EncodableValue> value = parser.ParseAll();
    if (!value) {
      *error = "bad message at position " + std::to_string(parser.error().position) + ": " +
               parser.error().message;
      return false;
    }
    *message = *codec->Encode(*value);
    return true;
  };
  notation.print = [codec, extension](const std::vector<uint8_t>& message) {
    std::unique_ptr<lattice::EncodableValue> value = codec->Decode(message.data(), message.size());
    return lattice_codec::NotationPrinter(extension).Print(*value);
  };
  return notation;
}

}  // namespace sample_app
