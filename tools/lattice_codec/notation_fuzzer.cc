// Fuzzes the notation parser: any text it accepts must be exactly what the
// printer prints for the parsed value (one spelling per value), and must
// encode to a message that decodes to a value printed the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

#include "client_wrapper/standard_message_codec.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer null_buffer;
  std::cerr.rdbuf(&null_buffer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lattice_codec::NotationParser parser(text);
  std::optional<lattice::EncodableValue> value = parser.ParseAll();
  if (!value) {
    if (parser.error().position == 0 || parser.error().position > text.size() + 1) {
      std::abort();  // every error names a position in the text
    }
    return 0;
  }
  lattice_codec::NotationPrinter printer;
  if (printer.Print(*value) != text) {
    std::abort();
  }
  const lattice::StandardMessageCodec& codec = lattice::StandardMessageCodec::ForSerializer();
  std::unique_ptr<std::vector<uint8_t>> bytes = codec.Encode(*value);
  if (printer.Print(*codec.Decode(bytes->data(), bytes->size())) != text) {
    std::abort();
  }
  return 0;
}
