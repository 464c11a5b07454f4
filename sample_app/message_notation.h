// How the sample application writes and reads messages as text, normally
// the lattice-codec notation. A seam so that the application logic can be
// tested with any notation.
#ifndef SAMPLE_APP_MESSAGE_NOTATION_H_
#define SAMPLE_APP_MESSAGE_NOTATION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"

namespace sample_app {

struct MessageNotation {
  // Message bytes from text; false with a reason for text that is not valid.
  std::function<bool(const std::string& text, std::vector<uint8_t>* message, std::string* error)>
      parse;
  // Text of non-empty message bytes.
  std::function<std::string(const std::vector<uint8_t>& message)> print;
};

// The notation of the lattice-codec tool over the standard codec with
// `serializer` (null: the default one), with `extension` (not owned, may be
// null) for its custom values. Both must outlive the result.
MessageNotation CodecNotation(const lattice::StandardCodecSerializer* serializer,
                              const lattice_codec::NotationExtension* extension);

}  // namespace sample_app

#endif  // SAMPLE_APP_MESSAGE_NOTATION_H_
