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

Variant MutableString(const std::string& text) {
  Variant v;
  v.set_mutable_string(text, /*use_small_string=*/false);
  return v;
}

// Collects log lines without ending the process on assertions.
class LogCapture {
 public:
  LogCapture() {
    previous_ = GetLogCallback(&previous_data_);
    SetLogCallback(&Capture, this);
  }
  ~LogCapture() { SetLogCallback(previous_, previous_data_); }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  static void Capture(LogLevel level, const char* message, void* data) {
    if (level >= kLogLevelError) {
      static_cast<LogCapture*>(data)->errors_.emplace_back(message);
    }
  }

  std::vector<std::string> errors_;
  LogCallback previous_ = nullptr;
  void* previous_data_ = nullptr;
};

struct JsonCase {
  const char* name;
  Variant value;
  std::string compact;
};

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
  for (const auto& c : cases) {
    EXPECT_EQ(VariantToJson(c.value), c.compact) << c.name;
    EXPECT_EQ(VariantToJson(c.value, false), c.compact) << c.name;
  }
}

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

TEST(JsonToVariantTest, KeysAndStringsAreMutableStrings) {
  const Variant v = JsonToVariant(R"({"k": "v", "list": ["x"]})");
  ASSERT_TRUE(v.is_map());
  for (const auto& entry : v.map()) {
    EXPECT_EQ(entry.first.type(), Variant::kInternalTypeMutableString);
  }
  EXPECT_EQ(v.map().at("k").type(), Variant::kInternalTypeMutableString);
  EXPECT_EQ(v.map().at("list").vector()[0].type(), Variant::kInternalTypeMutableString);
}

TEST(JsonToVariantTest, RejectedTextGivesNull) {
  for (const char* json : {static_cast<const char*>(nullptr), "", "{", "[1,", "{\"a\" 1}",
                           "nul", "\"open"}) {
    EXPECT_TRUE(JsonToVariant(json).is_null()) << (json ? json : "(null)");
  }
}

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
  EXPECT_EQ(read.vector()[7].type(), Variant::kInternalTypeMutableString);
}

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

Variant Nest(int depth) {
  Variant v = 1;
  for (int i = 0; i < depth; ++i) v = Variant(List{v});
  return v;
}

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
    while (read.is_vector()) {
      read = Variant(read.vector()[0]);
      ++depth;
    }
    EXPECT_EQ(depth, kMaxFlexbufferDepth);
    EXPECT_TRUE(read.is_null());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"FlexBuffer nests deeper than 64 levels."});
  }
}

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
