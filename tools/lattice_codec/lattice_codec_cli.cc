/*
 * Runs the lattice-codec command line over injected streams. RunLatticeCodec first answers
 * --help/-h or --version found anywhere in the arguments. It then takes an optional leading
 * variant flag that swaps the serializer and notation extension, and dispatches decode or encode.
 * Decode turns the operand text into bytes with ParseHex, reads one value with the serializer and
 * prints it through NotationPrinter. Encode parses notation with NotationParser, writes the value
 * with the serializer and prints it with FormatHex. Bad hex, bad notation and bad usage return
 * kExitBadInput after writing to `err`.
 */
#include "tools/lattice_codec/lattice_codec_cli.h"

#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "orvanta/version.h"
#include "tools/lattice_codec/hex.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {
namespace {

// The fixed text is followed by one line per variant, with the FLAG heading printed only when at
// least one variant exists.
void PrintUsage(std::ostream& out, const std::vector<CodecVariant>& variants) {
  out << "usage: lattice-codec [FLAG] decode HEX...   print the message as notation\n"
         "       lattice-codec [FLAG] encode TEXT     print the message of the text in hex\n"
         "       lattice-codec -h | --help            print this help\n"
         "       lattice-codec --version              print the version\n"
         "\"-\" as HEX or TEXT reads standard input. encode takes map entries in any\n"
         "order and writes them in the codec's key order; a repeated key is an error.\n"
         "Exit status: 0, or 2 for bad hex, bad notation or bad usage.\n";
  if (!variants.empty()) {
    out << "FLAG selects a codec with extension types:\n";
  }
  for (const CodecVariant& variant : variants) {
    out << "  " << variant.flag << "  " << variant.description << "\n";
  }
}

int UsageError(std::ostream& err, const std::vector<CodecVariant>& variants) {
  PrintUsage(err, variants);
  return kExitBadInput;
}

// Matches whole arguments only, so "--version-x" is not taken as --version.
bool HasArgument(const std::vector<std::string>& args, std::initializer_list<const char*> names) {
  for (const std::string& arg : args) {
    for (const char* name : names) {
      if (arg == name) {
        return true;
      }
    }
  }
  return false;
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The operands as one text; "-" alone means standard input.
std::string OperandText(const std::vector<std::string>& operands, std::istream& in) {
  // A "-" among several operands is joined as ordinary text. Because operands are joined with
  // single spaces, error positions count in the joined text: "07" and "0" become "07 0", and the
  // unpaired digit is at position 4.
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
  // Leftover bytes are reported only when the read did not fail; after a failed read the codec has
  // already written its own line. The status is kExitOk either way.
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
    // Only one closing "\n" or "\r\n" is removed. A second line end stays and the parser rejects
    // it, as with "i32:1\n\n".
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
  // Neither is valid hex or notation, so they mean the same wherever they
  // stand: "lattice-codec encode --help" asks for help.
  if (HasArgument(args, {"--help", "-h"})) {
    PrintUsage(out, variants);
    return kExitOk;
  }
  // Checked after help, so "--version --help" prints the help.
  if (HasArgument(args, {"--version"})) {
    out << "lattice-codec " << ORV_PRODUCT_VERSION << "\n";
    return kExitOk;
  }
  const lattice::StandardCodecSerializer* serializer = &lattice::StandardCodecSerializer::Instance();
  const NotationExtension* notation = nullptr;
  size_t next = 0;
  // Only the first argument can be a flag, and a lone "-" is not one. If several variants share a
  // flag, the last one wins.
  if (next < args.size() && args[next].size() > 1 && args[next][0] == '-') {
    const CodecVariant* chosen = nullptr;
    for (const CodecVariant& variant : variants) {
      if (variant.flag == args[next]) {
        chosen = &variant;
      }
    }
    if (chosen == nullptr) {
      err << "lattice-codec: unknown option " << args[next] << "\n";
      return UsageError(err, variants);
    }
    serializer = chosen->serializer;
    notation = chosen->notation;
    ++next;
  }
  if (next >= args.size()) {
    return UsageError(err, variants);
  }
  // decode needs at least one operand and encode exactly one. Anything else, including an unknown
  // command, falls through to the usage error.
  const std::string& command = args[next++];
  std::vector<std::string> operands(args.begin() + next, args.end());
  if (command == "decode" && !operands.empty()) {
    return Decode(OperandText(operands, in), *serializer, notation, out, err);
  }
  if (command == "encode" && operands.size() == 1) {
    return Encode(OperandText(operands, in), *serializer, notation, out, err);
  }
  return UsageError(err, variants);
}

}  // namespace lattice_codec
