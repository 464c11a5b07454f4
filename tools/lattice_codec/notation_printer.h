// NotationPrinter: writes an EncodableValue as one line of the inspector's
// notation, which NotationParser reads back to the same value.
//
//   null  true  false  i32:5  i64:-5  f64:2.5  f64:nan  f64:-inf
//   "text\n\x01"            strings; \" \\ \n \t \r, other bytes below 0x20
//                           and all from 0x7f as \xNN (uppercase)
//   u8[1,2]  i32[1,-2]  i64[]  f32[0.1]  f64[2.5,inf]   typed lists
//   [v,v]                   lists
//   {k:v,k:v}               maps, in the codec's key order
//
// No blanks anywhere except inside strings. Numbers are the shortest text
// that reads back to the same number (std::to_chars); every NaN prints as
// nan. A CustomValue is printed by the extension, if any knows it, else as
// null (which is what the standard codec writes for it).
#ifndef TOOLS_LATTICE_CODEC_NOTATION_PRINTER_H_
#define TOOLS_LATTICE_CODEC_NOTATION_PRINTER_H_

#include <string>
#include <string_view>

#include "client_wrapper/encodable_value.h"
#include "tools/lattice_codec/notation_extension.h"

namespace lattice_codec {

class NotationPrinter {
 public:
  // `extension` (not owned, may be null) prints custom values.
  explicit NotationPrinter(const NotationExtension* extension = nullptr)
      : extension_(extension) {}

  std::string Print(const lattice::EncodableValue& value) const;
  void Append(const lattice::EncodableValue& value, std::string* out) const;

  static void AppendDouble(double value, std::string* out);
  static void AppendFloat(float value, std::string* out);
  static void AppendString(std::string_view bytes, std::string* out);

 private:
  const NotationExtension* extension_;  // not owned
};

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_NOTATION_PRINTER_H_
