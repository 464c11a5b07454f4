// Fuzzes the notation parser, plain and with the relay notation: any text it
// accepts must be exactly what the printer prints for the parsed value (one
// spelling per value), and must encode to a message that the matching
// decoder reads whole, without refusing anything, into a value printed the
// same way. So the encoder takes exactly what the decoder takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"
#include "tools/lattice_codec/relay_notation.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

void Check(const std::string& text, const lattice_codec::NotationExtension* notation,
           const lattice::StandardCodecSerializer& serializer) {
  lattice_codec::NotationParser parser(text, notation);
  std::optional<lattice::EncodableValue> value = parser.ParseAll();
  if (!value) {
    if (parser.error().position == 0 || parser.error().position > text.size() + 1) {
      std::abort();  // every error names a position in the text
    }
    return;
  }
  lattice_codec::NotationPrinter printer(notation);
  if (printer.Print(*value) != text) {
    std::abort();
  }
  std::vector<uint8_t> bytes;
  lattice::ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(*value, &writer);
  lattice::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  lattice::EncodableValue decoded = serializer.ReadValue(&reader);
  if (reader.Failed() || reader.position() != bytes.size()) {
    std::abort();  // the decoder refused part of what the parser accepted
  }
  if (printer.Print(decoded) != text) {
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
