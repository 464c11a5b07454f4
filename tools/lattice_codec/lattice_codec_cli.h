// The lattice-codec command line: decode a message from hex to notation, or
// encode notation to hex.
//
//   lattice-codec [FLAG] decode HEX...   (or "-" to read the hex from stdin)
//   lattice-codec [FLAG] encode TEXT     (or "-" to read the text from stdin)
//   lattice-codec -h | --help            the usage text, on `out`
//   lattice-codec --version              "lattice-codec VERSION", on `out`
//
// --help, -h and --version are honoured wherever they appear (none of them
// is hex or notation), help first, and exit with status 0. VERSION is the
// project's version (orvanta/version.h). encode takes map entries in any
// order and writes the message of the sorted map (see notation_parser.h).
//
// Exit status 0 on success, 2 for bad hex, bad notation or bad usage. On
// `err`: for bad input one line naming the position; for bad usage the
// usage text, after a line naming an unknown option if there is one. The
// codec's own error lines (a damaged message) go to the process's standard
// error as the codec writes them, and do not change the exit status: the
// codec always decodes to some value.
//
// Codecs with extension types are offered as variants selected by a flag
// (for example "--relay"): each names its serializer and the notation
// extension for its custom values.
#ifndef TOOLS_LATTICE_CODEC_LATTICE_CODEC_CLI_H_
#define TOOLS_LATTICE_CODEC_LATTICE_CODEC_CLI_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"

namespace lattice_codec {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 2;

struct CodecVariant {
  std::string flag;         // e.g. "--relay"
  std::string description;  // one line for the usage text
  const lattice::StandardCodecSerializer* serializer;  // not owned
  const NotationExtension* notation;                   // not owned, may be null
};

// `args` excludes the program name.
int RunLatticeCodec(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err, const std::vector<CodecVariant>& variants = {});

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_LATTICE_CODEC_CLI_H_
