// How the sample application writes and reads messages as text: the
// lattice-codec notation, with the bridge's relay types. A seam so that the
// application logic can be tested with any notation.
#ifndef SAMPLE_APP_MESSAGE_NOTATION_H_
#define SAMPLE_APP_MESSAGE_NOTATION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sample_app {

struct MessageNotation {
  // Message bytes from text; false with a reason for text that is not valid.
  std::function<bool(const std::string& text, std::vector<uint8_t>* message, std::string* error)>
      parse;
  // Text of non-empty message bytes.
  std::function<std::string(const std::vector<uint8_t>& message)> print;
};

// The notation of the lattice-codec tool, relay types included.
MessageNotation CodecNotation();

}  // namespace sample_app

#endif  // SAMPLE_APP_MESSAGE_NOTATION_H_
