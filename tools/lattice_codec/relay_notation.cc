/*
 * Adds two record words to the notation for the custom values of the relay codec. Printing writes
 * a record's word followed by its encodable list in parentheses. Parsing reads that parenthesized
 * list back and rebuilds the record from it. NotationPrinter and NotationParser reach PrintCustom
 * and ParseWord through the single RelayNotation instance. RelayCodecVariant pairs that instance
 * with the relay serializer for the command line.
 */
#include "tools/lattice_codec/relay_notation.h"

#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/record_value.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {

using lattice::EncodableList;
using lattice::EncodableValue;
using nimbus_core_windows::CoreInitializeResponse;
using nimbus_core_windows::CoreNimbusOptions;
using nimbus_core_windows::RecordIn;

namespace {

// Printing and parsing use these same constants, so printed text always carries a word the parser
// recognizes.
constexpr std::string_view kOptionsWord = "CoreNimbusOptions";
constexpr std::string_view kResponseWord = "CoreInitializeResponse";

// Writes word(e1,e2,...) with each element in ordinary notation. A record nested as an element,
// such as the options inside a response, goes back through the printer and so through this
// extension.
void AppendRecord(std::string_view word, const EncodableList& elements,
                  const NotationPrinter& printer, std::string* out) {
  out->append(word);
  out->push_back('(');
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out->push_back(',');
    printer.Append(elements[i], out);
  }
  out->push_back(')');
}

// Parses "(v,...)" after the record's word, which started at `start`. The
// elements are the record's payload list on the wire.
template <typename Record>
std::optional<EncodableValue> ParseRecord(size_t start, NotationParser* parser,
                                          const char* expected_form) {
  // Syntax errors inside the parentheses keep the parser's own message and position. For example,
  // a [ in place of ( fails at the [.
  std::optional<EncodableList> elements = parser->ParsePayloadList('(', ')');
  if (!elements) return std::nullopt;
  // Only TryFromEncodableList checks the count and types of the elements. Any mismatch is reported
  // at the word's start with expected_form. In [null,CoreNimbusOptions(...)] that start is the C,
  // position 7.
  std::optional<Record> record = Record::TryFromEncodableList(*elements);
  if (!record) {
    parser->FailAt(start, expected_form);
    return std::nullopt;
  }
  return EncodableValue(lattice::CustomValue(std::move(*record)));
}

}  // namespace

// A function-local static built on first use. The reference stays valid until exit, so printers,
// parsers and the codec variant can keep its address.
const RelayNotation& RelayNotation::Instance() {
  static const RelayNotation instance;
  return instance;
}

bool RelayNotation::PrintCustom(const lattice::CustomValue& value, const NotationPrinter& printer,
                                std::string* out) const {
  // Each record type is tried in turn, and the first one found in the value is printed.
  if (const auto* options = RecordIn<CoreNimbusOptions>(value)) {
    AppendRecord(kOptionsWord, options->ToEncodableList(), printer, out);
    return true;
  }
  if (const auto* response = RecordIn<CoreInitializeResponse>(value)) {
    AppendRecord(kResponseWord, response->ToEncodableList(), printer, out);
    return true;
  }
  // Any other custom value is declined, so the printer writes null for it.
  return false;
}

std::optional<EncodableValue> RelayNotation::ParseWord(std::string_view word,
                                                       NotationParser* parser) const {
  // The parser has already consumed the word when ParseWord runs, so subtracting its length
  // recovers where it began.
  const size_t start = parser->offset() - word.size();
  if (word == kOptionsWord) {
    return ParseRecord<CoreNimbusOptions>(
        start, parser, "CoreNimbusOptions needs 15 elements: 4 strings, then strings or null");
  }
  if (word == kResponseWord) {
    return ParseRecord<CoreInitializeResponse>(
        start, parser,
        "CoreInitializeResponse needs 4 elements: a string, CoreNimbusOptions(...), "
        "a bool or null, a map");
  }
  // Returns nullopt for any other word.
  return std::nullopt;
}

// Holds the flag, its help text, the serializer for bytes and this notation for text. Both are
// singletons, so the pointers stay valid for the program's life.
CodecVariant RelayCodecVariant() {
  return {"--relay", "the Nimbus bridge's codec (CoreNimbusOptions, CoreInitializeResponse)",
          &nimbus_core_windows::RelayInternalCodecSerializer::Instance(),
          &RelayNotation::Instance()};
}

}  // namespace lattice_codec
