/*
 * Checks that NotationPrinter writes each EncodableValue alternative as exact text and that
 * NotationParser reads that text back. CheckBothWays prints each case and parses the expected
 * text. It then prints the parsed value again and compares it with the original only where
 * equality means something. One test covers every built-in alternative with edge values. The other
 * uses the PointNotation test extension, including a point inside a list, and checks that a custom
 * value with no matching extension prints as null.
 */
#include "tools/lattice_codec/notation_printer.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/point_codec_testing.h"

namespace lattice_codec {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

// One expected pairing of a value with its exact printed text.
struct NotationCase {
  EncodableValue value;
  std::string text;
};

// Each value prints as its text, and the text parses back to the value (and
// so prints the same again).
void CheckBothWays(const std::vector<NotationCase>& cases, const NotationExtension* extension) {
  // The same extension pointer goes to both printer and parser, so custom words print and parse
  // through the same rules.
  NotationPrinter printer(extension);
  for (const NotationCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printer.Print(c.value), c.text);
    NotationParser parser(c.text, extension);
    std::optional<EncodableValue> parsed = parser.ParseAll();
    // ASSERT_TRUE returns from CheckBothWays itself, so a parse failure skips the remaining cases.
    // The streamed position and message show where parsing stopped.
    ASSERT_TRUE(parsed) << parser.error().position << ": " << parser.error().message;
    // Printing the parsed value again checks the round trip even for cases where == cannot be
    // used.
    EXPECT_EQ(printer.Print(*parsed), c.text);
    // Custom values and NaN are never equal, not even to themselves.
    const bool comparable = extension == nullptr &&
                            !(c.value.index() == EncodableValue::kDouble &&
                              std::isnan(std::get<double>(c.value)));
    if (comparable) {
      EXPECT_EQ(*parsed, c.value);
    }
  }
}

TEST(NotationPrinterTest, PrintsAndParsesEveryAlternative) {
  const double inf = std::numeric_limits<double>::infinity();
  // The cases cover extremes. They include int32 min and int64 max, negative zero printing as -0,
  // and the smallest subnormal as 5e-324. A negated NaN still prints nan, and bytes 0x01, 0x1f and
  // 0x7f, UTF-8 bytes and an embedded NUL are escaped. The maps print in the codec's key order
  // rather than the order written: null before i32 before string, and -1 before 1.5.
  CheckBothWays(
      {
          {EncodableValue(), "null"},
          {EncodableValue(true), "true"},
          {EncodableValue(false), "false"},
          {EncodableValue(int32_t{5}), "i32:5"},
          {EncodableValue(std::numeric_limits<int32_t>::min()), "i32:-2147483648"},
          {EncodableValue(int64_t{-5}), "i64:-5"},
          {EncodableValue(std::numeric_limits<int64_t>::max()), "i64:9223372036854775807"},
          {EncodableValue(2.5), "f64:2.5"},
          {EncodableValue(0.1), "f64:0.1"},
          {EncodableValue(-0.0), "f64:-0"},
          {EncodableValue(1e300), "f64:1e+300"},
          {EncodableValue(5e-324), "f64:5e-324"},
          {EncodableValue(std::numeric_limits<double>::quiet_NaN()), "f64:nan"},
          {EncodableValue(-std::numeric_limits<double>::quiet_NaN()), "f64:nan"},
          {EncodableValue(inf), "f64:inf"},
          {EncodableValue(-inf), "f64:-inf"},
          {EncodableValue(""), "\"\""},
          {EncodableValue(std::string("q\"b\\s\n\t\r\x01\x1f \x7f\xc3\xa9~", 15)),
           "\"q\\\"b\\\\s\\n\\t\\r\\x01\\x1F \\x7F\\xC3\\xA9~\""},
          {EncodableValue(std::string("\0", 1)), "\"\\x00\""},
          {EncodableValue(std::vector<uint8_t>{0, 1, 255}), "u8[0,1,255]"},
          {EncodableValue(std::vector<uint8_t>{}), "u8[]"},
          {EncodableValue(std::vector<int32_t>{1, -2}), "i32[1,-2]"},
          {EncodableValue(std::vector<int64_t>{}), "i64[]"},
          {EncodableValue(std::vector<int64_t>{-9000000000}), "i64[-9000000000]"},
          {EncodableValue(std::vector<float>{0.1f, 1.5f, -std::numeric_limits<float>::infinity()}), "f32[0.1,1.5,-inf]"},
          {EncodableValue(std::vector<double>{2.5, inf}), "f64[2.5,inf]"},
          {EncodableValue(EncodableList{}), "[]"},
          {EncodableValue(EncodableList{EncodableValue(), EncodableValue(EncodableList{
                                                              EncodableValue(true)})}),
           "[null,[true]]"},
          {EncodableValue(EncodableMap{}), "{}"},
          {EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(EncodableList{})},
                                       {EncodableValue(int32_t{2}), EncodableValue("x")},
                                       {EncodableValue(), EncodableValue(true)}}),
           "{null:true,i32:2:\"x\",\"a\":[]}"},
          {EncodableValue(EncodableMap{{EncodableValue(1.5), EncodableValue()},
                                       {EncodableValue(-1.0), EncodableValue()}}),
           "{f64:-1:null,f64:1.5:null}"},
      },
      nullptr);
}

// PointNotation prints a Point as point[i32:x,i32:y]. The second case shows a custom value inside
// a list, printed by the extension calling back into the printer's Append.
TEST(NotationPrinterTest, ExtensionPrintsAndParsesItsCustomValues) {
  PointNotation points;
  CheckBothWays({{EncodableValue(CustomValue(Point{1, -2})), "point[i32:1,i32:-2]"},
                 {EncodableValue(EncodableList{EncodableValue(CustomValue(Point{0, 7})),
                                               EncodableValue(int32_t{3})}),
                  "[point[i32:0,i32:7],i32:3]"}},
                &points);

  // Without an extension that knows it, a custom value shows as the null the
  // standard codec writes for it.
  struct Unknown {};
  // With no extension at all, the printer falls back to null.
  EXPECT_EQ(NotationPrinter().Print(EncodableValue(CustomValue(Point{1, 2}))), "null");
  // The extension is present but declines a value that is not a Point, so the same null fallback
  // applies.
  EXPECT_EQ(NotationPrinter(&points).Print(EncodableValue(CustomValue(Unknown{}))), "null");
}

}  // namespace
}  // namespace lattice_codec
