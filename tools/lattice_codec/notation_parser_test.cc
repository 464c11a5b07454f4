/*
 * Tests NotationParser against exact error positions and messages, checks that map entries in any
 * order give the sorted map with the same bytes, covers duplicate keys, custom keys through
 * PointNotation, extension errors, and the nesting limit. CheckErrors drives the error tables, and
 * Encode compares serialized bytes.
 */
#include "tools/lattice_codec/notation_parser.h"

#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_printer.h"
#include "tools/lattice_codec/point_codec_testing.h"

namespace lattice_codec {
namespace {

// position is 1-based, like NotationParser::Error::position.
struct ErrorCase {
  std::string text;
  size_t position;
  std::string message;
};

// Serializes a value, so that texts which parse to equal maps can be shown to give identical
// bytes.
std::vector<uint8_t> Encode(const lattice::StandardCodecSerializer& serializer,
                            const lattice::EncodableValue& value) {
  std::vector<uint8_t> bytes;
  lattice::ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

// Each text must fail as a whole, and both position and message are compared exactly, so rewording
// a message means updating these tables.
void CheckErrors(const std::vector<ErrorCase>& cases, const NotationExtension* extension) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    NotationParser parser(c.text, extension);
    EXPECT_FALSE(parser.ParseAll());
    EXPECT_EQ(parser.error().position, c.position);
    EXPECT_EQ(parser.error().message, c.message);
  }
}

// Worked positions: "i32:05" fails where the number starts (offset 4, position 5); in "u8[1,256]"
// the 256 is at offset 5, giving 6; in "\"caf\xc3\xa9\"" the first raw byte is at offset 4, giving
// 5.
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

// Hand-written text lists map entries in any order; the value is the sorted
// map, so the text encodes to exactly the bytes of the printer's spelling.
TEST(NotationParserTest, MapEntriesInAnyOrderGiveTheSortedMap) {
  // text is the hand-written input, and sorted is the printer's spelling of the same map.
  const struct {
    const char* name;
    std::string text;
    std::string sorted;
  } cases[] = {
      {"int32 numerically", "{i32:2:null,i32:-1:null,i32:1:null}",
       "{i32:-1:null,i32:1:null,i32:2:null}"},
      {"alternative index first",
       "{\"a\":null,f64:1:null,i64:1:null,i32:1:true,true:null,null:null}",
       "{null:null,true:null,i32:1:true,i64:1:null,f64:1:null,\"a\":null}"},
      {"false before true", "{true:i32:1,false:i32:0}", "{false:i32:0,true:i32:1}"},
      {"doubles numerically", "{f64:inf:null,f64:0:null,f64:-inf:null,f64:-2.5:null}",
       "{f64:-inf:null,f64:-2.5:null,f64:0:null,f64:inf:null}"},
      {"string bytes unsigned, prefix first", "{\"b\":null,\"\\xFF\":null,\"ab\":null,\"a\":null}",
       "{\"a\":null,\"ab\":null,\"b\":null,\"\\xFF\":null}"},
      {"typed lists lexicographically", "{i32[2]:null,i32[1,5]:null,i32[]:null,i32[1]:null}",
       "{i32[]:null,i32[1]:null,i32[1,5]:null,i32[2]:null}"},
      {"u8 elements unsigned", "{u8[255]:null,u8[1]:null}", "{u8[1]:null,u8[255]:null}"},
      {"lists, maps, then float lists", "{f32[]:null,{}:null,[i32:1]:null,[]:null}",
       "{[]:null,[i32:1]:null,{}:null,f32[]:null}"},
      {"maps as keys, themselves sorted", "{{\"a\":i32:0}:null,{\"b\":null,\"a\":null}:i32:1}",
       "{{\"a\":null,\"b\":null}:i32:1,{\"a\":i32:0}:null}"},
      {"nested in lists and maps",
       "[{\"z\":{\"y\":null,\"x\":null},\"a\":[{\"d\":null,\"c\":null}]},{}]",
       "[{\"a\":[{\"c\":null,\"d\":null}],\"z\":{\"x\":null,\"y\":null}},{}]"},
  };
  // The plain codec is used, since these cases have no extension values.
  const lattice::StandardCodecSerializer& codec = lattice::StandardCodecSerializer::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotationParser parser(c.text);
    std::optional<lattice::EncodableValue> value = parser.ParseAll();
    ASSERT_TRUE(value.has_value()) << parser.error().position << ": " << parser.error().message;
    // Printing the parsed value shows the entries were sorted, not kept in input order.
    EXPECT_EQ(NotationPrinter().Print(*value), c.sorted);

    NotationParser sorted_parser(c.sorted);
    std::optional<lattice::EncodableValue> sorted = sorted_parser.ParseAll();
    ASSERT_TRUE(sorted.has_value()) << sorted_parser.error().message;
    // Equal bytes show the map itself is sorted, so reordered text encodes exactly like the
    // printer's spelling.
    EXPECT_EQ(Encode(codec, *value), Encode(codec, *sorted));
  }
}

// The nested case shows that positions count from the whole text: the map opens at offset 6, so
// its keys start at positions 8 and 30.
TEST(NotationParserTest, RefusesDuplicateKeysWhereTheyStart) {
  CheckErrors(
      {
          {"{\"a\":null,\"a\":true}", 11, "duplicate key, equal to the key at position 2"},
          {"{\"b\":null,\"a\":null,\"b\":true}", 20,
           "duplicate key, equal to the key at position 2"},
          // Zero and minus zero are the same key to the codec.
          {"{f64:0:null,f64:-0:null}", 13, "duplicate key, equal to the key at position 2"},
          {"[null,{i32:1:null,i32:2:null,i32:1:null}]", 30,
           "duplicate key, equal to the key at position 8"},
          // Map keys are compared as sorted maps.
          {"{{\"a\":null,\"b\":null}:null,{\"b\":null,\"a\":null}:true}", 27,
           "duplicate key, equal to the key at position 2"},
          // The duplicate is the first error, before anything wrong in its value.
          {"{\"a\":null,\"a\":tru}", 11, "duplicate key, equal to the key at position 2"},
      },
      nullptr);
}

// Custom values are never equal to each other, so the same text twice makes
// two keys; the decoder would keep both as well.
TEST(NotationParserTest, CustomKeysAreNeverDuplicates) {
  // The extension that parses "point[...]"; the same text appears twice as a key.
  PointNotation points;
  const std::string text = "{point[i32:1,i32:2]:null,\"a\":null,point[i32:1,i32:2]:true}";
  NotationParser parser(text, &points);
  std::optional<lattice::EncodableValue> value = parser.ParseAll();
  ASSERT_TRUE(value.has_value()) << parser.error().message;
  const auto& map = std::get<lattice::EncodableMap>(value->variant());
  // Three entries: both point keys survive, as custom values never compare equal.
  ASSERT_EQ(map.size(), 3u);
  // The string sorts first; the two points follow, in no set order.
  EXPECT_EQ(map.begin()->first, lattice::EncodableValue("a"));
  // Collects the values of the two point entries, whose order follows their addresses, so either
  // order is accepted below.
  std::string rest;
  for (auto it = std::next(map.begin()); it != map.end(); ++it) {
    rest += NotationPrinter(&points).Print(it->second) + ";";
  }
  EXPECT_TRUE(rest == "null;true;" || rest == "true;null;") << rest;
}

// "true" sits at offset 13, so the extension's error lands at position 14; "nopoint" is declined
// by the extension and reported at its own start, offset 1.
TEST(NotationParserTest, ExtensionErrorsKeepTheirPosition) {
  PointNotation points;
  CheckErrors({{"[point[i32:1,true]]", 14, "a point holds two i32 values"},
               {"point(i32:1,i32:2)", 6, "expected '[', found '('"},
               {"[nopoint]", 2, "unknown word 'nopoint'"}},
              &points);
}

// Nested(3) is "[[[null]]]".
std::string Nested(int lists) {
  return std::string(lists, '[') + "null" + std::string(lists, ']');
}

// Exactly the limit of lists parses, and one more fails at its last '[', at offset limit, which is
// position limit + 1.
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
