#include "tools/lattice_codec/lattice_codec_cli.h"

#include <iostream>
#include <iterator>
#include <optional>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "tools/lattice_codec/hex.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {
namespace {

int Usage(std::ostream& err, const std::vector<CodecVariant>& variants) {
  err << "usage: lattice-codec [FLAG] decode HEX...   decode one message (\"-\": read stdin)\n"
         "       lattice-codec [FLAG] encode TEXT     encode notation (\"-\": read stdin)\n";
  for (const CodecVariant& variant : variants) {
    err << "  " << variant.flag << "  " << variant.description << "\n";
  }
  return kExitBadInput;
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The operands as one text; "-" alone means standard input.
std::string OperandText(const std::vector<std::string>& operands, std::istream& in) {
  if (operands.size() == 1 && operands[0] == "-") {
    return ReadAll(in);
  }
  std::string text;
  for (size_t i = 0; i < operands.size(); ++i) {
    text += (i > 0 ? " " : "") + operands[i];
  }
  return text;
}

int Decode(const std::string& text, const lattice::StandardCodecSerializer& serializer,
           const NotationExtension* notation, std::ostream& out, std::ostream& err) {
  std::vector<uint8_t> bytes;
  HexError error;
  if (!ParseHex(text, &bytes, &error)) {
    err << "lattice-codec: bad hex at position " << error.position << ": " << error.message
        << "\n";
    return kExitBadInput;
  }
  lattice::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  lattice::EncodableValue value = serializer.ReadValue(&reader);
  out << NotationPrinter(notation).Print(value) << "\n";
  if (!reader.Failed() && reader.position() < bytes.size()) {
    err << "lattice-codec: " << bytes.size() - reader.position()
        << " bytes after the value were ignored\n";
  }
  return kExitOk;
}

int Encode(std::string text, const lattice::StandardCodecSerializer& serializer,
           const NotationExtension* notation, std::ostream& out, std::ostream& err) {
  // A line end closing the text (from a file or a pipe) is not part of it.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
  }
  NotationParser parser(text, notation);
  std::optional<lattice::EncodableValue> value = parser.ParseAll();
  if (!value) {
    err << "lattice-codec: bad notation at position " << parser.error().position << ": "
        << parser.error().message << "\n";
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes;
  lattice::ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(*value, &writer);
  out << FormatHex(bytes) << "\n";
  return kExitOk;
}

}  // namespace

int RunLatticeCodec(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err, const std::vector<CodecVariant>& variants) {
  const lattice::StandardCodecSerializer* serializer = &lattice::StandardCodecSerializer::Instance();
  const NotationExtension* notation = nullptr;
  size_t next = 0;
  if (next < args.size() && args[next].rfind("--", 0) == 0) {
    const CodecVariant* chosen = nullptr;
    for (const CodecVariant& variant : variants) {
      if (variant.flag == args[next]) {
        chosen = &variant;
      }
    }
    if (chosen == nullptr) {
      err << "lattice-codec: unknown option " << args[next] << "\n";
      return Usage(err, variants);
    }
    serializer = chosen->serializer;
    notation = chosen->notation;
    ++next;
  }
  if (next >= args.size()) {
    return Usage(err, variants);
  }
  const std::string& command = args[next++];
  std::vector<std::string> operands(args.begin() + next, args.end());
  if (command == "decode" && !operands.empty()) {
    return Decode(OperandText(operands, in), *serializer, notation, out, err);
  }
  if (command == "encode" && operands.size() == 1) {
    return Encode(OperandText(operands, in), *serializer, notation, out, err);
  }
  return Usage(err, variants);
}

}  // namespace lattice_codec
