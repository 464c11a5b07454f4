/*
 * Tests for the Variant conversions, in four groups. The JSON writer's text is pinned byte for
 * byte, compact and pretty, and random trees are compared with ReferenceJsonWriter. Values the
 * writers cannot convert must give empty output and exactly one logged error. JSON text is parsed
 * back, and FlexBuffers are checked for round trips, every reader kind, verification of malformed
 * bytes, the nesting limit and the expansion bound. A LogCapture swaps the process log callback
 * for its own lifetime, so each case that counts errors declares its own inside the loop.
 */
#include "app/runtime/variant_util.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/log.h"
#include "app/runtime/variant_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using Map = std::map<Variant, Variant>;
using List = std::vector<Variant>;

// Passes use_small_string false, so the string is stored as a mutable string rather than a small
// one and the cases reach that storage path.
Variant MutableString(const std::string& text) {
  Variant v;
  v.set_mutable_string(text, /*use_small_string=*/false);
  return v;
}

// Collects log lines without ending the process on assertions.
class LogCapture {
 public:
  // Saves the current callback and its data before installing Capture with this object as data.
  // The destructor puts them back, so captures nest like a stack and must end in reverse order of
  // creation.
  LogCapture() {
    previous_ = GetLogCallback(&previous_data_);
    SetLogCallback(&Capture, this);
  }
  ~LogCapture() { SetLogCallback(previous_, previous_data_); }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  // Keeps only messages at kLogLevelError or above and never forwards to the previous callback, so
  // lower levels are dropped and nothing reaches the normal output while a capture is active.
  static void Capture(LogLevel level, const char* message, void* data) {
    if (level >= kLogLevelError) {
      static_cast<LogCapture*>(data)->errors_.emplace_back(message);
    }
  }

  std::vector<std::string> errors_;
  LogCallback previous_ = nullptr;
  void* previous_data_ = nullptr;
};

// `compact` holds the expected text; the pretty tests reuse it for their pretty text.
struct JsonCase {
  const char* name;
  Variant value;
  std::string compact;
};

// Map cases show that key order comes from the map's Variant ordering, not from the key text. In
// "mixed keys" the Int64 2 precedes the Bool true, which precedes "b". The double key 0.5 is
// written as its AsString text "0.5000000000000000", not in the %.17g form that values use.
TEST(VariantToJsonTest, CompactText) {
  const JsonCase cases[] = {
      {"null", Variant(), "null"},
      {"int", Variant(-42), "-42"},
      {"int64 min", Variant(INT64_MIN), "-9223372036854775808"},
      {"double whole", Variant(1.0), "1"},
      {"double 0.1", Variant(0.1), "0.10000000000000001"},
      {"double large", Variant(1e21), "1e+21"},
      {"double small", Variant(1.5e-7), "1.4999999999999999e-07"},
      {"negative zero", Variant(-0.0), "-0"},
      {"bools", Variant(List{true, false}), "[true,false]"},
      {"empty list", Variant::EmptyVector(), "[]"},
      {"empty map", Variant::EmptyMap(), "{}"},
      {"keys in order", Variant(Map{{"version", "2"}, {"heartbeats", Variant::EmptyVector()}}),
       R"({"heartbeats":[],"version":"2"})"},
      {"int key", Variant(Map{{1, true}}), R"({"1":true})"},
      {"double key", Variant(Map{{0.5, Variant()}}), R"({"0.5000000000000000":null})"},
      {"bool key", Variant(Map{{false, 0}}), R"({"false":0})"},
      {"mixed keys", Variant(Map{{"b", 1}, {2, 2}, {true, 3}}), R"({"2":2,"true":3,"b":1})"},
      {"nested", Variant(List{Map{{"agent", "ua/1"}, {"dates", List{"2026-01-01"}}}, List{}}),
       R"([{"agent":"ua/1","dates":["2026-01-01"]},[]])"},
      {"tab and e-acute", Variant("a\tb\xC3\xA9"), R"("a\tb\u00E9")"},
      {"short escapes", Variant("\b\f\n\r\"\\/"), R"("\b\f\n\r\"\\/")"},
      {"controls", Variant("\x01\x1F\x7F"), R"("\u0001\u001F\u007F")"},
      {"beyond BMP", Variant("\xF0\x9F\x98\x80"), R"("\uD83D\uDE00")"},
      {"lone 0xFF", Variant("a\xFFz"), R"("a\xFFz")"},
      {"cut sequence", Variant("\xC3"), R"("\xC3")"},
      {"long mutable", MutableString(std::string(20, 'q')), '"' + std::string(20, 'q') + '"'},
  };
  // Each case runs through both the one-argument overload and the explicit pretty=false call,
  // which pins that the two agree.
  for (const auto& c : cases) {
    EXPECT_EQ(VariantToJson(c.value), c.compact) << c.name;
    EXPECT_EQ(VariantToJson(c.value, false), c.compact) << c.name;
  }
}

// An empty container prints its opening bracket, a newline and its closing bracket with nothing
// between them. A nested empty map such as "b" closes at its parent's indentation: "{\n  }".
TEST(VariantToJsonTest, PrettyText) {
  const JsonCase cases[] = {
      {"scalar", Variant(3), "3"},
      {"empty list", Variant::EmptyVector(), "[\n]"},
      {"empty map", Variant::EmptyMap(), "{\n}"},
      {"list", Variant(List{1, "x"}), "[\n  1,\n  \"x\"\n]"},
      {"map", Variant(Map{{"a", List{1}}, {"b", Map{}}}),
       "{\n  \"a\": [\n    1\n  ],\n  \"b\": {\n  }\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantToJson(c.value, true), c.compact) << c.name;
  }
}

// The writer's text is a peer format (the heartbeat payload): these pin it
// byte for byte, including the odd corners (non-finite doubles, bytes that
// are not UTF-8).
TEST(VariantToJsonTest, TextIsPinnedForNumbersAndStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  const JsonCase cases[] = {
      {"int64 max", Variant(INT64_MAX), "9223372036854775807"},
      {"int64 min+1", Variant(INT64_MIN + 1), "-9223372036854775807"},
      {"zero", Variant(0), "0"},
      {"double 16 digits", Variant(1e16), "10000000000000000"},
      {"double 18 digits", Variant(123456789012345678.0), "1.2345678901234568e+17"},
      {"double 1e-4 fixed", Variant(0.0001), "0.0001"},
      {"double 1e-5 exponent", Variant(1e-5), "1.0000000000000001e-05"},
      {"double negative", Variant(-2.5), "-2.5"},
      {"double max", Variant(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {"double min normal", Variant(-std::numeric_limits<double>::min()),
       "-2.2250738585072014e-308"},
      {"double denormal", Variant(std::numeric_limits<double>::denorm_min()),
       "4.9406564584124654e-324"},
      {"infinity", Variant(inf), "inf"},
      {"minus infinity", Variant(-inf), "-inf"},
      {"nan", Variant(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"doubles in a list", Variant(List{0.5, -0.0, 100.0}), "[0.5,-0,100]"},
      {"empty string", Variant(""), R"("")"},
      {"vertical tab and escape", Variant("\x0B\x1B"), R"("\u000B\u001B")"},
      {"quotes and backslashes", Variant(R"(say "\o/" \\)"), R"("say \"\\o/\" \\\\")"},
      {"backslashes only", Variant(R"(C:\Users\nimbus\AppData)"),
       R"("C:\\Users\\nimbus\\AppData")"},
      {"DEL and controls in long text", Variant("abcdefgh\x7Fijklmnop\x10qrstuvwxyz"),
       R"("abcdefgh\u007Fijklmnop\u0010qrstuvwxyz")"},
      {"three-byte euro", Variant("5\xE2\x82\xAC"), R"("5\u20AC")"},
      {"last of the BMP", Variant("\xEF\xBF\xBF"), R"("\uFFFF")"},
      {"last code point", Variant("\xF4\x8F\xBF\xBF"), R"("\uDBFF\uDFFF")"},
      {"first beyond BMP", Variant("\xF0\x90\x80\x80"), R"("\uD800\uDC00")"},
      {"overlong two bytes", Variant("\xC0\x80"), R"("\xC0\x80")"},
      {"overlong three bytes", Variant("\xE0\x9F\xBF"), R"("\xE0\x9F\xBF")"},
      {"overlong four bytes", Variant("\xF0\x8F\xBF\xBF"), R"("\xF0\x8F\xBF\xBF")"},
      {"surrogate", Variant("\xED\xA0\x80"), R"("\xED\xA0\x80")"},
      {"beyond U+10FFFF", Variant("\xF4\x90\x80\x80"), R"("\xF4\x90\x80\x80")"},
      {"five-byte lead", Variant("\xF8\x88\x80\x80\x80"), R"("\xF8\x88\x80\x80\x80")"},
      {"lone continuation", Variant("a\x80" "b"), R"("a\x80b")"},
      {"cut before plain", Variant("\xE2\x82z"), R"("\xE2\x82z")"},
      {"cut at the end", Variant("ok\xF0\x9F\x98"), R"("ok\xF0\x9F\x98")"},
      {"invalid lead then valid", Variant("\xFF\xC3\xA9"), R"("\xFF\u00E9")"},
      {"runs between escapes", Variant("abc\"def\nghi\xC3\xA9jkl"), R"("abc\"def\nghi\u00E9jkl")"},
      {"long run with a quote", MutableString(std::string(500, 'a') + '"' + std::string(500, 'b')),
       '"' + std::string(500, 'a') + "\\\"" + std::string(500, 'b') + '"'},
      {"escaped key", Variant(Map{{"k\"\xC3\xA9", 1}}), R"({"k\"\u00E9":1})"},
      {"heartbeat", HeartbeatShapedVariant(2, 2),
       R"({"heartbeats":[{"agent":"nimbus-cpp/13.0.0 nimbus-app/9.0.0 nimbus-os/windows )"
       R"(nimbus-runtime/3.17 nimbus-plugin/2.0","dates":["2026-01-01","2026-01-02"]},)"
       R"({"agent":"nimbus-cpp/13.1.1 nimbus-app/9.1.0 nimbus-os/windows nimbus-runtime/4.17 )"
       R"(nimbus-plugin/2.1","dates":["2026-01-01","2026-01-02"]}],"version":"2"})"},
  };
  // Compact only; the pretty forms are pinned in PrettyTextOfNestedTrees.
  for (const auto& c : cases) {
    EXPECT_EQ(VariantToJson(c.value), c.compact) << c.name;
  }
}

// Each level adds two blanks. In "map in list" the Int64 key 1 sorts before the string "a", so "1"
// is written first.
TEST(VariantToJsonTest, PrettyTextOfNestedTrees) {
  const JsonCase cases[] = {
      {"list in list", Variant(List{List{}, List{1, List{2}}}),
       "[\n  [\n  ],\n  [\n    1,\n    [\n      2\n    ]\n  ]\n]"},
      {"map in list", Variant(List{Map{{"a", 0.5}, {1, "\t"}}}),
       "[\n  {\n    \"1\": \"\\t\",\n    \"a\": 0.5\n  }\n]"},
      {"scalars", Variant(Map{{"n", Variant()}, {"t", true}, {"x", INT64_MIN}}),
       "{\n  \"n\": null,\n  \"t\": true,\n  \"x\": -9223372036854775808\n}"},
      {"heartbeat", HeartbeatShapedVariant(1, 2),
       "{\n  \"heartbeats\": [\n    {\n      \"agent\": \"nimbus-cpp/13.0.0 nimbus-app/9.0.0 "
       "nimbus-os/windows nimbus-runtime/3.17 nimbus-plugin/2.0\",\n      \"dates\": [\n"
       "        \"2026-01-01\",\n        \"2026-01-02\"\n      ]\n    }\n  ],\n"
       "  \"version\": \"2\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantToJson(c.value, true), c.compact) << c.name;
  }
}

// Random trees against the plain writer (stream numbers, flatbuffers
// escaper): strings of bytes drawn to hit every escape class and broken
// UTF-8, doubles of random bit patterns (every NaN, whatever the platform's
// stream writes for its sign), int64 of every magnitude.
class RandomTrees {
 public:
  // Deterministic for a given seed, so a failing index reproduces exactly.
  explicit RandomTrees(uint64_t seed) : state_(seed) {}

  Variant Tree(int depth) {
    // At depth 0 only the scalar cases 0 to 5 are drawn, which ends the recursion; Tree(3)
    // therefore nests at most three containers. Strings are twice as likely as the other scalars
    // because they take cases 4 and 5.
    switch (Next() % (depth > 0 ? 8 : 6)) {
      // An arithmetic right shift of 0 to 63 bits spreads magnitudes. A shift of 0 keeps the full
      // 64-bit value, and a shift of 63 leaves only 0 or -1.
      case 0: return Variant(static_cast<int64_t>(Next()) >> (Next() % 64));
      case 1: {
        const uint64_t bits = Next();
        double d;
        memcpy(&d, &bits, sizeof(d));
        // Half the doubles are raw bit patterns (NaNs, infinities and denormals included). The
        // other half are the signed low 32 bits divided by 64: exact values, often whole, such as
        // -128/64 = -2, which exercise the integral "-2" form.
        return Variant(Next() % 2 == 0 ? d : static_cast<double>(static_cast<int32_t>(bits)) / 64);
      }
      case 2: return Variant(Next() % 2 == 0);
      case 3: return Variant();
      case 4:
      case 5: return MutableString(Text());
      case 6: {
        List list;
        for (uint64_t n = Next() % 5; n > 0; --n) list.push_back(Tree(depth - 1));
        return Variant(list);
      }
      default: {
        Map map;
        for (uint64_t n = Next() % 5; n > 0; --n) {
          // A quarter of the keys are random scalars. Null becomes 1 because a null key makes
          // conversion fail, as in the "null key" failure case. A repeated key overwrites its
          // entry, so the map can hold fewer than n entries.
          Variant key = Next() % 4 == 0 ? Tree(0) : MutableString(Text());
          if (key.is_null()) key = Variant(1);
          if (key.is_double()) key = Variant(0.25);  // no NaN among the keys
          map[key] = Tree(depth - 1);
        }
        return Variant(map);
      }
    }
  }

 private:
  // A 64-bit linear congruential step that wraps modulo 2^64, as unsigned arithmetic is defined
  // to. The high bits are xored into the low ones because the results are mostly taken modulo
  // small numbers, and the low bits of such a generator repeat with short periods.
  uint64_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ ^ (state_ >> 31);
  }

  // Up to 11 bytes. About one third are lower-case letters and the rest are drawn from kBytes.
  std::string Text() {
    static const unsigned char kBytes[] = {'a', ' ', '~', '"', '\\', '/', '\n', '\t', 0x01, 0x1F,
                                           0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                           0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0xA0, 0x8F, 0x90};
    std::string text;
    for (uint64_t n = Next() % 12; n > 0; --n) {
      text.push_back(static_cast<char>(Next() % 3 == 0 ? 'a' + Next() % 26
                                                         : kBytes[Next() % sizeof(kBytes)]));
    }
    return text;
  }

  uint64_t state_;
};

TEST(VariantToJsonTest, RandomTreesMatchThePlainWriter) {
  // ASSERT_EQ stops at the first mismatch, so the streamed index i names the failing tree under
  // the fixed seed.
  RandomTrees trees(20261216);
  for (int i = 0; i < 3000; ++i) {
    const Variant tree = trees.Tree(3);
    for (bool pretty : {false, true}) {
      ASSERT_EQ(VariantToJson(tree, pretty), ReferenceJsonWriter::Convert(tree, pretty))
          << i << (pretty ? " pretty" : " compact");
    }
  }
  // Both signs of NaN are checked on their own, because the writer must match whatever the
  // platform's stream prints for each sign.
  const double nans[] = {std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::quiet_NaN()};
  for (double nan : nans) {
    EXPECT_EQ(VariantToJson(Variant(nan)), ReferenceJsonWriter::Convert(Variant(nan), false));
  }
}

// The bare vector and map overloads must give exactly the text of the same container wrapped in a
// Variant.
TEST(VariantToJsonTest, BareContainersMatchTheirVariants) {
  const List list = {1, "two", Map{{3, 4.5}}};
  const Map map = {{"k", list}, {7, Variant()}};
  EXPECT_EQ(VariantToJson(list), R"([1,"two",{"3":4.5}])");
  EXPECT_EQ(VariantToJson(list), VariantToJson(Variant(list)));
  EXPECT_EQ(VariantToJson(map), VariantToJson(Variant(map)));
}

struct FailureCase {
  const char* name;
  Variant value;
  std::string error;
};

// The bytes array is static so that it lives beyond the function that builds these cases. "blob
// deep in a list" holds two blobs yet expects one error, so conversion stops at the first failure.
// "map key" shows that a bad key nested inside a list still fails the whole value.
std::vector<FailureCase> UnconvertibleValues() {
  static const uint8_t bytes[] = {1, 2};
  const Variant blob = Variant::FromStaticBlob(bytes, 2);
  const std::string kBlob = "Variants containing blobs are not supported.";
  const std::string kKey = "Variants of non-fundamental types may not be used as map keys.";
  return {
      {"blob", blob, kBlob},
      {"mutable blob", Variant::FromMutableBlob(bytes, 2), kBlob},
      {"blob deep in a list", Variant(List{1, List{2, List{blob, blob}}}), kBlob},
      {"blob as map value", Variant(Map{{"a", 1}, {"b", blob}}), kBlob},
      {"null key", Variant(Map{{Variant(), 1}}), kKey},
      {"list key", Variant(Map{{"ok", 1}, {List{1}, 2}}), kKey},
      {"map key", Variant(List{Map{{Map{}, 1}}}), kKey},
      {"blob key", Variant(Map{{blob, 1}}), kKey},
  };
}

// The capture lives inside the pretty loop, so the compact and pretty runs each count their own
// single error.
TEST(VariantToJsonTest, UnconvertibleValuesGiveEmptyTextAndOneError) {
  for (const auto& c : UnconvertibleValues()) {
    for (bool pretty : {false, true}) {
      LogCapture log;
      EXPECT_EQ(VariantToJson(c.value, pretty), "") << c.name;
      EXPECT_EQ(log.errors(), std::vector<std::string>{c.error}) << c.name;
    }
  }
}

TEST(VariantToFlexbufferTest, UnconvertibleValuesGiveEmptyBytesAndOneError) {
  for (const auto& c : UnconvertibleValues()) {
    LogCapture log;
    EXPECT_TRUE(VariantToFlexbuffer(c.value).empty()) << c.name;
    EXPECT_EQ(log.errors(), std::vector<std::string>{c.error}) << c.name;
  }
}

struct ParseCase {
  const char* json;
  Variant expected;
};

// -9000000000 needs more than 32 bits and still reads as Int64. The object keys "b" and "a" come
// back in the map's order, whatever order the text gave them.
TEST(JsonToVariantTest, ParsesThroughFlexBuffers) {
  const ParseCase cases[] = {
      {"null", Variant()},
      {"12", Variant(12)},
      {"-9000000000", Variant(int64_t{-9000000000})},
      {"2.5", Variant(2.5)},
      {"true", Variant(true)},
      {R"("t\u00e9xt")", Variant("t\xC3\xA9xt")},
      {R"([1, "a", [false, null], {}])", Variant(List{1, "a", List{false, Variant()}, Map{}})},
      {R"({"b": 2, "a": {"c": [1.5]}})", Variant(Map{{"a", Map{{"c", List{1.5}}}}, {"b", 2}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonToVariant(c.json), c.expected) << c.json;
  }
}

// Checks the stored type, which plain equality with an expected Variant would not show.
TEST(JsonToVariantTest, KeysAndStringsAreMutableStrings) {
  const Variant v = JsonToVariant(R"({"k": "v", "list": ["x"]})");
  ASSERT_TRUE(v.is_map());
  for (const auto& entry : v.map()) {
    EXPECT_EQ(entry.first.type(), Variant::kInternalTypeMutableString);
  }
  EXPECT_EQ(v.map().at("k").type(), Variant::kInternalTypeMutableString);
  EXPECT_EQ(v.map().at("list").vector()[0].type(), Variant::kInternalTypeMutableString);
}

// The nullptr is cast so that the braced list deduces as const char* throughout.
TEST(JsonToVariantTest, RejectedTextGivesNull) {
  for (const char* json : {static_cast<const char*>(nullptr), "", "{", "[1,", "{\"a\" 1}",
                           "nul", "\"open"}) {
    EXPECT_TRUE(JsonToVariant(json).is_null()) << (json ? json : "(null)");
  }
}

// Exact equality holds only because no double here is whole. A whole double such as 3.0 is written
// as "3" and reads back as Int64, while 0.1 and -2.5e-300 survive as doubles through their
// 17-digit text.
TEST(JsonToVariantTest, ReadsWhatTheWriterWrites) {
  const Variant tree(Map{
      {"heartbeats", List{Map{{"agent", "a/1 b/2"}, {"dates", List{"2026-12-15", "2026-12-16"}}}}},
      {"version", "2"},
      {"numbers", List{0, -1, INT64_MAX, 0.1, -2.5e-300}},
      {"text", "tab\t quote\" e\xC3\xA9 smile\xF0\x9F\x98\x80"}});
  for (bool pretty : {false, true}) {
    EXPECT_EQ(JsonToVariant(VariantToJson(tree, pretty).c_str()), tree) << pretty;
  }
}

// Each case is read both through the verified byte path and through the trusted GetRoot path, and
// the two must agree. Non-string keys come back as their AsString text, the same text the JSON
// writer uses.
TEST(FlexbufferTest, RoundTripKeepsValuesAndStringifiesKeys) {
  struct Case {
    const char* name;
    Variant value;
    Variant expected;
  };
  const Case cases[] = {
      {"null", Variant(), Variant()},
      {"ints", Variant(List{0, -1, 127, 128, -40000, INT64_MIN, INT64_MAX}),
       Variant(List{0, -1, 127, 128, -40000, INT64_MIN, INT64_MAX})},
      {"doubles keep 64 bits", Variant(List{0.5, 0.1, -1e300, 3.0}),
       Variant(List{0.5, 0.1, -1e300, 3.0})},
      {"bools", Variant(List{true, false}), Variant(List{true, false})},
      {"strings", Variant(List{"", "short", MutableString(std::string(300, 's'))}),
       Variant(List{"", "short", std::string(300, 's')})},
      {"map keys become text", Variant(Map{{1, "one"}, {0.5, true}, {false, List{}}}),
       Variant(Map{{"1", "one"}, {"0.5000000000000000", true}, {"false", List{}}})},
      {"nested", Variant(List{Map{{"a", Map{{"b", List{List{1}}}}}}}),
       Variant(List{Map{{"a", Map{{"b", List{List{1}}}}}}})},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = VariantToFlexbuffer(c.value);
    ASSERT_FALSE(bytes.empty()) << c.name;
    EXPECT_EQ(FlexbufferToVariant(bytes.data(), bytes.size()), c.expected) << c.name;
    EXPECT_EQ(FlexbufferToVariant(flexbuffers::GetRoot(bytes)), c.expected) << c.name;
  }
  const List list = {1, "x"};
  const Map map = {{"k", list}};
  EXPECT_EQ(VariantToFlexbuffer(list), VariantToFlexbuffer(Variant(list)));
  EXPECT_EQ(VariantToFlexbuffer(map), VariantToFlexbuffer(Variant(map)));
}

// The uint32 maximum is read as Int64. The float values are exact in binary, so they equal the
// doubles 0.5, 1.5 and 0.25, and the indirect double keeps all 64 bits of 0.1. Typed and
// fixed-length typed vectors both read as lists.
TEST(FlexbufferTest, ReadsEveryFlexBufferKind) {
  flexbuffers::Builder fbb;
  const int32_t ints[] = {1, -2, 3};
  const float floats[] = {0.5f, 1.5f};
  fbb.Vector([&] {
    fbb.UInt(std::numeric_limits<uint32_t>::max());
    fbb.IndirectInt(-77);
    fbb.IndirectUInt(88);
    fbb.IndirectFloat(0.25f);
    fbb.IndirectDouble(0.1);
    fbb.Vector(ints, 3);                 // typed vector
    fbb.FixedTypedVector(floats, 2);     // fixed-length typed vector
    fbb.Key("key");
    fbb.Null();
    fbb.Map([&] { fbb.Int("z", 1); fbb.String("a", "text"); });
  });
  fbb.Finish();
  const std::vector<uint8_t>& bytes = fbb.GetBuffer();
  const Variant expected(List{int64_t{std::numeric_limits<uint32_t>::max()}, -77, 88, 0.25, 0.1,
                              List{1, -2, 3}, List{0.5, 1.5}, "key", Variant(),
                              Map{{"a", "text"}, {"z", 1}}});
  EXPECT_EQ(FlexbufferToVariant(bytes.data(), bytes.size()), expected);
  const Variant read = FlexbufferToVariant(flexbuffers::GetRoot(bytes));
  EXPECT_EQ(read, expected);
  // The FlexBuffer key at index 7 reads as a MutableString, like the JSON reader's strings.
  EXPECT_EQ(read.vector()[7].type(), Variant::kInternalTypeMutableString);
}

// Unlike the writers, which empty the whole result, the reader turns only the blob element into
// Null and keeps the rest of the list.
TEST(FlexbufferTest, BlobsReadAsNullWithAnError) {
  flexbuffers::Builder fbb;
  const uint8_t bytes[] = {1, 2, 3};
  fbb.Vector([&] {
    fbb.Int(1);
    fbb.Blob(bytes, sizeof(bytes));
  });
  fbb.Finish();
  LogCapture log;
  EXPECT_EQ(FlexbufferToVariant(flexbuffers::GetRoot(fbb.GetBuffer())), Variant(List{1, Variant()}));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Flexbuffers containing blobs are not supported."});
}

// Nest(0) is the bare 1, and Nest(n) wraps it in n single-element lists.
Variant Nest(int depth) {
  Variant v = 1;
  for (int i = 0; i < depth; ++i) v = Variant(List{v});
  return v;
}

// 60 levels is under the limit of 64, so the verified path returns the whole tree unchanged. The
// writer has no such limit: Nest(200) still gives bytes, and the verified path then returns Null
// with one error.
TEST(FlexbufferTest, DeepNestingIsBounded) {
  const Variant shallow = Nest(60);
  const std::vector<uint8_t> shallow_bytes = VariantToFlexbuffer(shallow);
  EXPECT_EQ(FlexbufferToVariant(shallow_bytes.data(), shallow_bytes.size()), shallow);

  const std::vector<uint8_t> deep_bytes = VariantToFlexbuffer(Nest(200));
  ASSERT_FALSE(deep_bytes.empty());
  {
    LogCapture log;
    EXPECT_TRUE(FlexbufferToVariant(deep_bytes.data(), deep_bytes.size()).is_null());
    EXPECT_EQ(log.errors().size(), 1u);
  }
  {
    // The trusted path cuts the nesting at its depth limit.
    LogCapture log;
    Variant read = FlexbufferToVariant(flexbuffers::GetRoot(deep_bytes));
    size_t depth = 0;
    // Counts list levels until the first non-list. The trusted path keeps 64 levels and turns the
    // 65th container into Null.
    while (read.is_vector()) {
      read = Variant(read.vector()[0]);
      ++depth;
    }
    EXPECT_EQ(depth, kMaxFlexbufferDepth);
    EXPECT_TRUE(read.is_null());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"FlexBuffer nests deeper than 64 levels."});
  }
}

// Every malformed input, the empty one included, gives Null and one error naming its byte count.
// In the root-key case, the offset 3 points back at 'a', and the text has no terminating zero
// before the buffer ends.
TEST(FlexbufferTest, MalformedBytesGiveNull) {
  const std::vector<uint8_t> good = VariantToFlexbuffer(Variant(Map{{"a", List{1, "b"}}}));
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {0},
      {1, 2},
      std::vector<uint8_t>(good.begin() + 1, good.end()),  // shifted
      std::vector<uint8_t>(good.begin(), good.end() - 1),  // cut
  };
  // A root key whose text runs to the end of the buffer without a zero.
  bad.push_back({'a', 'b', 'c', 3,
                 flexbuffers::PackedType(flexbuffers::BIT_WIDTH_8, flexbuffers::FBT_KEY), 1});
  // A vector holding such a key, found by fuzzing.
  bad.push_back({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00,
                 0x22, 0x17, 0x10, 0x0D, 0x63, 0x0B, 0x00, 0x00, 0x20, 0x40, 0x07, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x3F, 0x6B, 0x08, 0x02, 0x37, 0x02, 0x07, 0x22, 0x17, 0x10, 0x0D,
                 0x63, 0x0B, 0x09, 0x2E, 0x4A, 0x18, 0x22, 0x08, 0x10, 0x64, 0x0E, 0x28, 0x01});
  std::vector<uint8_t> wide = good;
  wide.back() = 3;  // not a byte width
  bad.push_back(wide);
  std::vector<uint8_t> far = good;
  far[far.size() - 3] = 0xFF;  // root offset before the buffer
  bad.push_back(far);
  for (const auto& bytes : bad) {
    LogCapture log;
    EXPECT_TRUE(FlexbufferToVariant(bytes.data(), bytes.size()).is_null()) << bytes.size();
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Invalid FlexBuffer of " + std::to_string(bytes.size()) +
                                       " bytes."});
  }
}

// Strings in a (deprecated) typed vector of strings pass the verifier as
// zero-terminated keys only: the size in front of each is never checked, and
// may lie before the buffer or claim bytes past its end. They must be read
// as keys, up to their terminating zero, never by that size.
TEST(FlexbufferTest, StringsOfTypedStringVectorsReadAsTheirTerminatedText) {
  // In the first case the text starts at index 0, so the size byte in front of it would lie before
  // the buffer. In the second that byte claims 200 bytes. Both paths must read just "a".
  const uint8_t kType =
      flexbuffers::PackedType(flexbuffers::BIT_WIDTH_8, flexbuffers::FBT_VECTOR_STRING_DEPRECATED);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // text, vector (size, offset back to the text), root offset, type, width
      {"size before the buffer", {'a', 0, 1, 3, 1, kType, 1}},
      {"size past the end", {200, 'a', 0, 1, 3, 1, kType, 1}},
  };
  for (const Case& c : cases) {
    // An exact heap copy, so that reading outside it is caught.
    const std::vector<uint8_t> bytes = c.bytes;
    EXPECT_EQ(FlexbufferToVariant(bytes.data(), bytes.size()), Variant(List{"a"})) << c.name;
    EXPECT_EQ(FlexbufferToVariant(flexbuffers::GetRoot(bytes)), Variant(List{"a"})) << c.name;
  }
}

// A buffer whose outer vector points `refs` times at one typed vector of
// `width` integers: small on disk, refs * width values when expanded.
std::vector<uint8_t> SharedVectorBuffer(uint32_t refs, uint32_t width) {
  // Built from 32-bit little-endian words. With refs 3 and width 2, the inner vector starts at 4
  // and its values end at 12. The outer size takes 12..15, so the outer vector starts at 16. Its
  // offsets, written at 16, 20 and 24, are 12, 16 and 20, each pointing back to 4. The type bytes
  // fill 28..30, padding reaches 32, the root offset 32 - 16 = 16 fills 32..35, and the root type
  // and width bytes end the buffer at 38 bytes.
  std::vector<uint8_t> buf;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(width);  // inner typed vector: size, then values
  const uint32_t inner = static_cast<uint32_t>(buf.size());
  for (uint32_t i = 0; i < width; ++i) put32(i);
  put32(refs);  // outer untyped vector: size, offsets, then type bytes
  const uint32_t outer = static_cast<uint32_t>(buf.size());
  for (uint32_t i = 0; i < refs; ++i) put32(static_cast<uint32_t>(buf.size()) - inner);
  for (uint32_t i = 0; i < refs; ++i) {
    buf.push_back(flexbuffers::PackedType(flexbuffers::BIT_WIDTH_32, flexbuffers::FBT_VECTOR_UINT));
  }
  while (buf.size() % 4 != 0) buf.push_back(0);
  put32(static_cast<uint32_t>(buf.size()) - outer);  // root
  buf.push_back(flexbuffers::PackedType(flexbuffers::BIT_WIDTH_32, flexbuffers::FBT_VECTOR));
  buf.push_back(4);
  return buf;
}

// The small buffer, 6 values from 38 bytes, converts normally, so the bound scales with input size
// rather than being a fixed cap. The bomb is 36014 bytes but expands to 16,000,000 values, roughly
// 444 per byte, and must give Null with one "expands too far" error.
TEST(FlexbufferTest, SharedPartsCannotExpandWithoutBound) {
  const std::vector<uint8_t> small = SharedVectorBuffer(3, 2);
  EXPECT_EQ(FlexbufferToVariant(small.data(), small.size()),
            Variant(List{List{0, 1}, List{0, 1}, List{0, 1}}));

  const std::vector<uint8_t> bomb = SharedVectorBuffer(4000, 4000);
  ASSERT_LT(bomb.size(), 40000u);
  LogCapture log;
  EXPECT_TRUE(FlexbufferToVariant(bomb.data(), bomb.size()).is_null());
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("expands too far"), std::string::npos);
}

}  // namespace
}  // namespace nimbus
