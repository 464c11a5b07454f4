// Hex text of messages: parsing what people paste, printing what they copy.
#ifndef TOOLS_LATTICE_CODEC_HEX_H_
#define TOOLS_LATTICE_CODEC_HEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lattice_codec {

struct HexError {
  size_t position = 0;  // 1-based, in characters of the text
  std::string message;
};

// Hex digits in either case, two per byte, with blanks (space, tab, line
// ends) anywhere. Returns false and fills `error` for any other character or
// an odd number of digits.
bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes, HexError* error);

// Lowercase pairs separated by single blanks: "07 02 61 62".
std::string FormatHex(const std::vector<uint8_t>& bytes);

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_HEX_H_
