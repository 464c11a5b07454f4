// NotationExtension: teaches the notation printer and parser the custom
// values of an extension serializer, so that a codec with its own type bytes
// can be read and written as text too.
//
// The printer asks the extension for every CustomValue; the parser asks it
// for every word it does not know where a value is expected. Implementations
// hold no mutable state.
#ifndef TOOLS_LATTICE_CODEC_NOTATION_EXTENSION_H_
#define TOOLS_LATTICE_CODEC_NOTATION_EXTENSION_H_

#include <optional>
#include <string>
#include <string_view>

#include "client_wrapper/encodable_value.h"

namespace lattice_codec {

class NotationParser;
class NotationPrinter;

class NotationExtension {
 public:
  virtual ~NotationExtension() = default;

  // Appends the notation of `value` to `out` and returns true, or returns
  // false for a value the extension does not know. `printer` prints nested
  // values.
  virtual bool PrintCustom(const lattice::CustomValue& value, const NotationPrinter& printer,
                           std::string* out) const = 0;

  // Called with an unknown `word` (letters, digits and '_') that the parser
  // has just consumed at a value position. Returns the value after parsing
  // the rest of it with `parser`; or nothing, having called parser->Fail()
  // for a malformed value. If the word is not the extension's, it returns
  // nothing without failing and the parser reports the word as unknown.
  virtual std::optional<lattice::EncodableValue> ParseWord(std::string_view word,
                                                           NotationParser* parser) const = 0;
};

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_NOTATION_EXTENSION_H_
