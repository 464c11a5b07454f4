// The notation of the Nimbus bridge's two records, for lattice-codec --relay:
//
//   CoreNimbusOptions(v,...)        its 15 list elements: 4 strings, then
//                                   11 strings or nulls
//   CoreInitializeResponse(v,...)   its 4 list elements: a string, a
//                                   CoreNimbusOptions(...), true/false/null,
//                                   a map
//
// Elements are in the notation of any other value, so
//   CoreNimbusOptions("a","b","c","d",null,null,null,null,null,null,null,null,null,null,null)
// is the options a, b, c, d without optionals. The parser accepts exactly the
// well-formed list forms that the relay serializer reads, and only as deep as
// it reads them: a record's elements form its payload list, which counts as a
// list one level below the record.
#ifndef TOOLS_LATTICE_CODEC_RELAY_NOTATION_H_
#define TOOLS_LATTICE_CODEC_RELAY_NOTATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "tools/lattice_codec/lattice_codec_cli.h"
#include "tools/lattice_codec/notation_extension.h"

namespace lattice_codec {

class RelayNotation : public NotationExtension {
 public:
  static const RelayNotation& Instance();

  bool PrintCustom(const lattice::CustomValue& value, const NotationPrinter& printer,
                   std::string* out) const override;
  std::optional<lattice::EncodableValue> ParseWord(std::string_view word,
                                                   NotationParser* parser) const override;
};

// The "--relay" variant of the command line: the relay serializer and this
// notation.
CodecVariant RelayCodecVariant();

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_RELAY_NOTATION_H_
