// A small extension codec for tests: type 128 carries a Point as an int32
// list [x, y], and the notation writes it as point[x,y].
#ifndef TOOLS_LATTICE_CODEC_POINT_CODEC_TESTING_H_
#define TOOLS_LATTICE_CODEC_POINT_CODEC_TESTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {

// A plain pair carried inside a CustomValue. Both the serializer and the notation check
// Holds<Point>() before reading it.
struct Point {
  int32_t x;
  int32_t y;
};

// Adds type byte 128 on top of the standard serializer. A Point is written as 128 followed by an
// int32 list value, and every other value goes to the base class.
class PointSerializer : public lattice::StandardCodecSerializer {
 public:
  void WriteValue(const lattice::EncodableValue& value,
                  lattice::ByteStreamWriter* stream) const override {
    auto* custom = std::get_if<lattice::CustomValue>(&value.variant());
    if (custom != nullptr && custom->Holds<Point>()) {
      stream->WriteByte(128);
      const Point& point = custom->Get<Point>();
      // The recursive call writes the list with its own type byte, which is why ReadValueOfType
      // reads it back with ReadValue.
      WriteValue(lattice::EncodableValue(std::vector<int32_t>{point.x, point.y}), stream);
      return;
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

  lattice::EncodableValue ReadValueOfType(uint8_t type,
                                          lattice::ByteStreamReader* stream) const override {
    if (type != 128) {
      return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
    lattice::EncodableValue list = ReadValue(stream);
    auto* xy = std::get_if<std::vector<int32_t>>(&list.variant());
    // A payload that is not an int32 list of exactly two elements decodes as null instead of as a
    // Point.
    if (xy == nullptr || xy->size() != 2) {
      return lattice::EncodableValue();
    }
    return lattice::EncodableValue(lattice::CustomValue(Point{(*xy)[0], (*xy)[1]}));
  }
};

// Notation: point[i32:X,i32:Y].
class PointNotation : public NotationExtension {
 public:
  // Returns false for any custom value that is not a Point, which lets the printer fall back to
  // null.
  bool PrintCustom(const lattice::CustomValue& value, const NotationPrinter& printer,
                   std::string* out) const override {
    if (!value.Holds<Point>()) {
      return false;
    }
    const Point& point = value.Get<Point>();
    out->append("point[");
    // The coordinates go through the printer, so they carry the i32: prefix and read back through
    // ParseValue.
    printer.Append(lattice::EncodableValue(point.x), out);
    out->push_back(',');
    printer.Append(lattice::EncodableValue(point.y), out);
    out->push_back(']');
    return true;
  }

  std::optional<lattice::EncodableValue> ParseWord(std::string_view word,
                                                   NotationParser* parser) const override {
    if (word != "point") {
      return std::nullopt;
    }
    if (!parser->Expect('[')) {
      return std::nullopt;
    }
    int32_t xy[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      // The offset is taken before parsing so that the type error points at where the element
      // began, not past it.
      size_t start = parser->offset();
      std::optional<lattice::EncodableValue> number = parser->ParseValue();
      if (!number) {
        return std::nullopt;
      }
      auto* as_int = std::get_if<int32_t>(&number->variant());
      if (as_int == nullptr) {
        // For example, point[f64:1,i32:2] fails here at the f64 element.
        parser->FailAt(start, "a point holds two i32 values");
        return std::nullopt;
      }
      xy[i] = *as_int;
      // After x only a comma is accepted, and after y only the closing bracket, so a point has
      // exactly two elements.
      if (!parser->Expect(i == 0 ? ',' : ']')) {
        return std::nullopt;
      }
    }
    return lattice::EncodableValue(lattice::CustomValue(Point{xy[0], xy[1]}));
  }
};

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_POINT_CODEC_TESTING_H_
