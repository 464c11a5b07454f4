#include "tools/lattice_codec/notation_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/point_codec_testing.h"

namespace lattice_codec {
namespace {

struct ErrorCase {
  std::string text;
  size_t position;
  std::string message;
};

void CheckErrors(const std::vector<ErrorCase>& cases, const NotationExtension* extension) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    NotationParser parser(c.text, extension);
    EXPECT_FALSE(parser.ParseAll());
    EXPECT_EQ(parser.error().position, c.position);
    EXPECT_EQ(parser.error().message, c.message);
  }
}

TEST(NotationParserTest, RefusesWhatThePrinterWouldNotPrint) {
  CheckErrors(
      {
          {"", 1, "expected a value, found the end"},
          {"nul", 1, "unknown word 'nul'"},
          {"point[i32:1,i32:2]", 1, "unknown word 'point'"},
          {" null", 1, "expected a value, found ' '"},
          {"null null", 5, "unexpected ' ' after the value"},
          {"i32", 4, "expected ':' or '[' after i32, found the end"},
          {"u8:1", 3, "expected '[' after u8, found ':'"},
          {"i32:", 5, "expected a number, found the end"},
          {"i32:05", 5, "'05' must be written 5"},
          {"i32:+5", 5, "'+5' is not a number of type i32"},
          {"i32:2147483648", 5, "'2147483648' is out of range for i32"},
          {"i64:-0", 5, "'-0' must be written 0"},
          {"i64:0x10", 5, "'0x10' is not a number of type i64"},
          {"f64:2.50", 5, "'2.50' must be written 2.5"},
          {"f64:-nan", 5, "'-nan' must be written nan"},
          {"f64:1E5", 5, "'1E5' must be written 1e+05"},
          {"f64:1e999", 5, "'1e999' is out of range for f64"},
          {"f32[1e39]", 5, "'1e39' is out of range for f32"},
          {"f32[0.10000000149011612]", 5, "'0.10000000149011612' must be written 0.1"},
          {"u8[1,256]", 6, "'256' is out of range for u8"},
          {"u8[-1]", 4, "'-1' is not a number of type u8"},
          {"u8[1 ,2]", 5, "expected ',' or ']', found ' '"},
          {"i32[1,]", 7, "expected a number, found ']'"},
          {"[null,]", 7, "expected a value, found ']'"},
          {"[true", 6, "expected ',' or ']', found the end"},
          {"{null}", 6, "expected ':', found '}'"},
          {"{i32:2:null,i32:1:null}", 13, "key out of the codec's key order"},
          {"{\"a\":null,\"a\":true}", 11, "duplicate key"},
          {"{\"a\":null,i32:1:true}", 11, "key out of the codec's key order"},
          {"\"abc", 1, "unterminated string"},
          {"\"\\x0a\"", 2, "\\x must be followed by two uppercase hex digits"},
          {"\"\\x4\"", 2, "\\x must be followed by two uppercase hex digits"},
          {"\"\\x41\"", 2, "\\x41 must be written A"},
          {"\"\\x0A\"", 2, "\\x0A must be written \\n"},
          {"\"\\x22\"", 2, "\\x22 must be written \\\""},
          {"\"\\q\"", 2, "unknown escape in a string"},
          {"\"caf\xc3\xa9\"", 5, "byte 0xC3 in a string must be written \\xC3"},
          {"\"a\tb\"", 3, "byte 0x09 in a string must be written \\x09"},
          {"[\x01]", 2, "expected a value, found byte 0x01"},
      },
      nullptr);
}

TEST(NotationParserTest, ExtensionErrorsKeepTheirPosition) {
  PointNotation points;
  CheckErrors({{"[point[i32:1,true]]", 14, "a point holds two i32 values"},
               {"point(i32:1,i32:2)", 6, "expected '[', found '('"},
               {"[nopoint]", 2, "unknown word 'nopoint'"}},
              &points);
}

std::string Nested(int lists) {
  return std::string(lists, '[') + "null" + std::string(lists, ']');
}

TEST(NotationParserTest, NestingIsLimitedLikeDecoding) {
  const int limit = lattice::StandardCodecSerializer::kMaxDepth;
  const std::string deepest_text = Nested(limit);
  NotationParser deepest(deepest_text);
  EXPECT_TRUE(deepest.ParseAll());

  const std::string too_deep_text = Nested(limit + 1);
  NotationParser too_deep(too_deep_text);
  EXPECT_FALSE(too_deep.ParseAll());
  EXPECT_EQ(too_deep.error().position, static_cast<size_t>(limit) + 1);
  EXPECT_EQ(too_deep.error().message, "nesting deeper than 128 levels");

  // Far deeper input fails at the same place instead of exhausting the stack.
  const std::string far_too_deep_text = Nested(1000000);
  NotationParser far_too_deep(far_too_deep_text);
  EXPECT_FALSE(far_too_deep.ParseAll());
  EXPECT_EQ(far_too_deep.error().position, static_cast<size_t>(limit) + 1);
}

}  // namespace
}  // namespace lattice_codec
