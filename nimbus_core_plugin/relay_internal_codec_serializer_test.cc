#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/line_forwarder_testing.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/lattice_error.h"
#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using Bytes = std::vector<uint8_t>;

const lattice::StandardMessageCodec& RelayCodec() {
  return lattice::StandardMessageCodec::ForSerializer(&RelayInternalCodecSerializer::Instance());
}

Bytes Encode(const EncodableValue& value) { return *RelayCodec().Encode(value); }

EncodableValue Decode(const Bytes& bytes) {
  return *RelayCodec().Decode(bytes.data(), bytes.size());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Hex(const Bytes& bytes) {
  std::ostringstream out;
  for (uint8_t b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << int{b} << ' ';
  return out.str();
}

CoreNimbusOptions Abcd() { return CoreNimbusOptions("a", "b", "c", "d"); }

CoreNimbusOptions AllOptionalsSet() {
  CoreNimbusOptions options("key", "app", "sender", "project");
  options.set_option_4("4");
  options.set_database_url("https://db.example");
  options.set_storage_bucket("");
  options.set_option_7("7");
  options.set_tracking_id("UA-1");
  options.set_option_9("9");
  options.set_option_10("10");
  options.set_option_11("");
  options.set_option_12("12");
  options.set_option_13("13");
  options.set_option_14("\xc3\xa9");
  return options;
}

// The 26 bytes of Abcd() as a whole message.
const Bytes kAbcdBytes = {0x81, 0x0C, 0x0F, 0x07, 0x01, 0x61, 0x07, 0x01, 0x62,
                          0x07, 0x01, 0x63, 0x07, 0x01, 0x64, 0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0};

struct EncodeCase {
  const char* name;
  EncodableValue value;
  Bytes expected;
  const char* stderr_line;  // expected output, "" for none
};

TEST(RelayInternalCodecSerializerTest, EncodesRecordsAndHandsTheRestToTheBase) {
  CoreNimbusOptions empty_database_url = Abcd();
  empty_database_url.set_database_url("");
  Bytes empty_database_url_bytes = kAbcdBytes;
  // Element 5 (the sixth 00 after the required fields) becomes 07 00.
  empty_database_url_bytes[15 + 1] = 0x07;
  empty_database_url_bytes.insert(empty_database_url_bytes.begin() + 17, 0x00);

  // The record is written field by field; its bytes are those of its list
  // form, also for a field that needs the longer length field.
  CoreNimbusOptions long_key = AllOptionalsSet();
  long_key.set_api_key(std::string(300, 'k'));
  long_key.set_option_9(std::nullopt);
  Bytes long_key_bytes = Concat(
      {{0x81}, *lattice::StandardMessageCodec::ForSerializer().Encode(
                   EncodableValue(long_key.ToEncodableList()))});

  CoreInitializeResponse response("n", Abcd(), EncodableMap{});
  CoreInitializeResponse flagged("n", Abcd(), EncodableMap{});
  flagged.set_optional_flag(false);

  const EncodeCase cases[] = {
      {"options", EncodableValue(CustomValue(Abcd())), kAbcdBytes, ""},
      {"empty optional is a string", EncodableValue(CustomValue(empty_database_url)),
       empty_database_url_bytes, ""},
      {"options with a long field", EncodableValue(CustomValue(long_key)), long_key_bytes, ""},
      {"response", EncodableValue(CustomValue(response)),
       Concat({{0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E}, kAbcdBytes, {0x00, 0x0D, 0x00}}), ""},
      {"response flag", EncodableValue(CustomValue(flagged)),
       Concat({{0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E}, kAbcdBytes, {0x02, 0x0D, 0x00}}), ""},
      {"options inside a list",
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue(CustomValue(Abcd()))}),
       Concat({{0x0C, 0x02, 0x03, 0x01, 0, 0, 0}, kAbcdBytes}), ""},
      {"options as a map value",
       EncodableValue(EncodableMap{{EncodableValue(std::string("k")), CustomValue(Abcd())}}),
       Concat({{0x0D, 0x01, 0x07, 0x01, 0x6B}, kAbcdBytes}), ""},
      {"standard value", EncodableValue(int32_t{5}), {0x03, 0x05, 0, 0, 0}, ""},
      {"foreign custom value",
       EncodableValue(CustomValue(LatticeError("code"))),
       {0x00},
       "Unhandled custom type in StandardCodecSerializer::WriteValue. "
       "Custom types require codec extensions.\n"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Bytes bytes = Encode(c.value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line);
    EXPECT_EQ(bytes, c.expected) << Hex(bytes);
  }
}

TEST(RelayInternalCodecSerializerTest, DecodesOptionsAndLeavesHigherTypesUnknown) {
  EncodableValue decoded = Decode(kAbcdBytes);
  const auto* options = RecordIn<CoreNimbusOptions>(decoded);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(*options, Abcd());
  EXPECT_FALSE(options->database_url().has_value());

  testing::internal::CaptureStderr();
  EXPECT_TRUE(Decode({0x83}).IsNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unknown type in StandardCodecSerializer::ReadValueOfType: 131\n");
}

TEST(RelayInternalCodecSerializerTest, DecodingWrittenRecordsGivesEqualRecords) {
  CoreInitializeResponse plain("[DEFAULT]", AllOptionalsSet(), EncodableMap{});
  // Constants carrying values of every kind the peer may send, including a
  // record; compared element by element below because custom values compare
  // by identity.
  CoreInitializeResponse rich(
      "app", Abcd(),
      EncodableMap{{EncodableValue(std::string("flag")), true},
                   {EncodableValue(std::string("n")), int64_t{1} << 40},
                   {EncodableValue(std::string("xs")), std::vector<double>{1.5, -2.0}}});
  rich.set_optional_flag(true);

  for (const CoreNimbusOptions& options : {Abcd(), AllOptionalsSet()}) {
    EncodableValue decoded = Decode(Encode(EncodableValue(CustomValue(options))));
    ASSERT_NE(RecordIn<CoreNimbusOptions>(decoded), nullptr);
    EXPECT_EQ(*RecordIn<CoreNimbusOptions>(decoded), options);
  }
  for (const CoreInitializeResponse& response : {plain, rich}) {
    EncodableValue decoded = Decode(Encode(EncodableValue(CustomValue(response))));
    ASSERT_NE(RecordIn<CoreInitializeResponse>(decoded), nullptr);
    EXPECT_EQ(*RecordIn<CoreInitializeResponse>(decoded), response);
  }
}

// Each malformed payload is decoded inside the list [payload, int32 7]: the
// record becomes null with one line, and the value after it still decodes.
struct MalformedCase {
  const char* name;
  Bytes record;  // type byte and payload
  const char* stderr_lines;
};

Bytes Tagged(uint8_t type, const EncodableList& payload) {
  return Concat({{type}, Encode(EncodableValue(payload))});
}

EncodableList AbcdList() { return Abcd().ToEncodableList(); }

EncodableList ResponseList() { return CoreInitializeResponse("n", Abcd(), {}).ToEncodableList(); }

template <typename F>
EncodableList Changed(EncodableList list, F change) {
  change(list);
  return list;
}

TEST(RelayInternalCodecSerializerTest, MalformedPayloadDecodesToNullAndDecodingGoesOn) {
  const std::string options_line =
      "Malformed payload of type 129 in RelayInternalCodecSerializer::ReadValueOfType\n";
  const std::string response_line =
      "Malformed payload of type 130 in RelayInternalCodecSerializer::ReadValueOfType\n";
  const auto set = [](size_t i, EncodableValue v) {
    return [i, v](EncodableList& l) { l[i] = v; };
  };
  const auto truncate = [](size_t n) { return [n](EncodableList& l) { l.resize(n); }; };
  const auto grow = [](EncodableList& l) { l.emplace_back(); };
  const EncodableValue number(int32_t{1});

  const MalformedCase cases[] = {
      {"options payload null", {0x81, 0x00}, options_line.c_str()},
      {"options payload a string", {0x81, 0x07, 0x01, 0x61}, options_line.c_str()},
      {"options payload a map", {0x81, 0x0D, 0x00}, options_line.c_str()},
      {"options empty list", {0x81, 0x0C, 0x00}, options_line.c_str()},
      {"options 14 elements", Tagged(0x81, Changed(AbcdList(), truncate(14))),
       options_line.c_str()},
      {"options 16 elements", Tagged(0x81, Changed(AbcdList(), grow)), options_line.c_str()},
      {"required null", Tagged(0x81, Changed(AbcdList(), set(3, EncodableValue()))),
       options_line.c_str()},
      {"required a number", Tagged(0x81, Changed(AbcdList(), set(0, number))),
       options_line.c_str()},
      {"optional a bool", Tagged(0x81, Changed(AbcdList(), set(14, EncodableValue(true)))),
       options_line.c_str()},
      {"response payload null", {0x82, 0x00}, response_line.c_str()},
      {"response 3 elements", Tagged(0x82, Changed(ResponseList(), truncate(3))),
       response_line.c_str()},
      {"response 5 elements", Tagged(0x82, Changed(ResponseList(), grow)), response_line.c_str()},
      {"name null", Tagged(0x82, Changed(ResponseList(), set(0, EncodableValue()))),
       response_line.c_str()},
      {"options null", Tagged(0x82, Changed(ResponseList(), set(1, EncodableValue()))),
       response_line.c_str()},
      {"options as a plain list",
       Tagged(0x82, Changed(ResponseList(), set(1, EncodableValue(AbcdList())))),
       response_line.c_str()},
      {"options holding a response",
       Tagged(0x82, Changed(ResponseList(),
                            set(1, CustomValue(CoreInitializeResponse("m", Abcd(), {}))))),
       response_line.c_str()},
      {"flag a number", Tagged(0x82, Changed(ResponseList(), set(2, number))),
       response_line.c_str()},
      {"constants a list", Tagged(0x82, Changed(ResponseList(), set(3, EncodableList{}))),
       response_line.c_str()},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes message = Concat({{0x0C, 0x02}, c.record, {0x03, 0x07, 0, 0, 0}});
    testing::internal::CaptureStderr();
    EncodableValue decoded = Decode(message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_lines);
    EXPECT_EQ(decoded, EncodableValue(EncodableList{EncodableValue(), int32_t{7}})) << Hex(message);
  }
}

TEST(RelayInternalCodecSerializerTest, MalformedOptionsInsideAResponseMakeBothNull) {
  // The response's element 1 is a 129 with an empty list.
  Bytes message = {0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E, 0x81, 0x0C, 0x00, 0x00, 0x0D, 0x00};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Decode(message).IsNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Malformed payload of type 129 in RelayInternalCodecSerializer::ReadValueOfType\n"
            "Malformed payload of type 130 in RelayInternalCodecSerializer::ReadValueOfType\n");
}

TEST(RelayInternalCodecSerializerTest, TruncatedOptionsDecodeToNull) {
  // The list announces 15 elements but the message ends after the first: the
  // missing type bytes read as null, so the required fields are missing.
  Bytes message = {0x81, 0x0C, 0x0F, 0x07, 0x01, 0x61};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Decode(message).IsNull());
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("Invalid read in StandardCodecByteStreamReader\n"), std::string::npos);
  EXPECT_NE(lines.find("Malformed payload of type 129"), std::string::npos);
}

TEST(RelayInternalCodecSerializerTest, RecordsNestedWithoutEndAreRefusedNotFollowed) {
  // Each 129 announces another 129 as its payload: the decoder must stop at
  // its nesting limit rather than recurse once per byte.
  Bytes message(100000, 0x81);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Decode(message).IsNull());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Nesting too deep in StandardCodecSerializer::ReadValue"),
            std::string::npos);
}

// `levels` responses, each but the innermost holding the next one in its
// constants under the key "inner", beside `entries` small entries (two int32
// numbers: 10 bytes on the wire).
CoreInitializeResponse NestedResponse(int levels, int entries) {
  std::optional<CoreInitializeResponse> response;
  for (int level = levels; level >= 1; --level) {
    EncodableMap constants;
    for (int i = 0; i < entries; ++i) constants.emplace(int32_t{i}, int32_t{-i});
    if (response) constants.emplace(EncodableValue("inner"), CustomValue(std::move(*response)));
    response.emplace("level " + std::to_string(level), Abcd(), std::move(constants));
  }
  return std::move(*response);
}

// How many responses a decoded value holds, one inside the other.
int NestedLevels(const EncodableValue& value) {
  int levels = 0;
  for (const auto* response = RecordIn<CoreInitializeResponse>(value); response != nullptr;) {
    ++levels;
    auto inner = response->plugin_constants().find(EncodableValue("inner"));
    response = inner == response->plugin_constants().end()
                   ? nullptr
                   : RecordIn<CoreInitializeResponse>(inner->second);
  }
  return levels;
}

// A response inside another's constants costs in proportion to the message at
// every depth the decoder takes (each response is three levels: the record,
// its list and the constants map), not once per enclosing level: encoding
// holds little more than the message it makes, and decoding allocates less
// than once per four message bytes.
TEST(RelayInternalCodecSerializerTest, NestedResponsesCostInProportionToTheMessage) {
  constexpr int kLevels = (lattice::StandardCodecSerializer::kMaxDepth - 3) / 3 + 1;
  const EncodableValue value(CustomValue(NestedResponse(kLevels, 200)));
  Encode(value);  // whatever the encoder keeps between messages exists now

  std::unique_ptr<Bytes> bytes;
  size_t encode_peak = 0;
  {
    lattice::testing_support::HeapProbe probe;
    bytes = RelayCodec().Encode(value);
    encode_peak = probe.peak_bytes();
  }
  std::unique_ptr<EncodableValue> decoded;
  size_t decode_allocations = 0;
  size_t decode_peak = 0;
  {
    lattice::testing_support::HeapProbe probe;
    decoded = RelayCodec().Decode(bytes->data(), bytes->size());
    decode_allocations = probe.allocations();
    decode_peak = probe.peak_bytes();
  }
  const size_t size = bytes->size();
  EXPECT_GT(size, size_t{kLevels} * 200 * 10);
  EXPECT_LE(encode_peak, 4 * size + 16384) << size << "-byte message";
  EXPECT_LE(decode_allocations, size / 4) << size << "-byte message";
  EXPECT_LE(decode_peak, lattice::StandardCodecSerializer::DecodeHeapBound(size));

  EXPECT_EQ(NestedLevels(*decoded), kLevels);
  EXPECT_TRUE(Encode(*decoded) == *bytes);
}

// Constants keyed by records (custom values once decoded) are a map that
// finds each of its keys.
TEST(RelayInternalCodecSerializerTest, DecodedConstantsKeyedByRecordsFindEveryKey) {
  EncodableMap constants;
  for (int32_t i = 0; i < 16; ++i) {
    constants.emplace(CustomValue(CoreNimbusOptions(std::to_string(i), "b", "c", "d")), i);
  }
  const Bytes bytes = Encode(CustomValue(CoreInitializeResponse("n", Abcd(), constants)));
  std::unique_ptr<EncodableValue> decoded = RelayCodec().Decode(bytes.data(), bytes.size());
  const auto* response = RecordIn<CoreInitializeResponse>(*decoded);
  ASSERT_NE(response, nullptr);
  const EncodableMap& decoded_constants = response->plugin_constants();
  ASSERT_EQ(decoded_constants.size(), 16u);
  int missed = 0;
  for (const auto& [key, number] : decoded_constants) {
    EXPECT_EQ(RecordIn<CoreNimbusOptions>(key)->api_key(),
              std::to_string(std::get<int32_t>(number)));
    auto found = decoded_constants.find(key);
    if (found == decoded_constants.end() || found->second != number) ++missed;
  }
  EXPECT_EQ(missed, 0);
}

// [int32 5, options]: the number is the base serializer's to write, the
// options this one's.
EncodableValue Sample() {
  return EncodableValue(EncodableList{EncodableValue(int32_t{5}), CustomValue(Abcd())});
}
Bytes SampleBytes() { return Concat({{0x0C, 0x02, 0x03, 0x05, 0, 0, 0}, kAbcdBytes}); }

// Encodes the sample while statics are destroyed; any other bytes end the
// process with 3.
struct EncodesAtExit {
  ~EncodesAtExit() {
    if (Encode(Sample()) != SampleBytes()) std::_Exit(3);
  }
};

// Codecs are never destroyed so that channels may encode during static
// destruction; by then the thread's own thread_local objects are gone, also
// on the main thread that has encoded before. In a fresh process.
TEST(RelayInternalCodecSerializerTest, EncodesDuringStaticDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (Encode(Sample()) != SampleBytes()) std::_Exit(2);
        static EncodesAtExit at_exit;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Also from the destructor of an object made before the serializer was first
// used, which runs after the destructors of everything made later.
TEST(RelayInternalCodecSerializerTest, EncodesDuringStaticDestructionOfAnEarlierObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static EncodesAtExit at_exit;
        RelayInternalCodecSerializer::Instance();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A foreign custom value makes the encoder write a line in the middle of a
// message; the message that line becomes, encoded on the same thread before
// the outer encode goes on, must not disturb the outer one.
TEST(RelayInternalCodecSerializerTest, EncodingWithinAnEncodeLeavesBothWhole) {
  const std::string line =
      "Unhandled custom type in StandardCodecSerializer::WriteValue. "
      "Custom types require codec extensions.";
  struct Case {
    const char* name;
    Bytes (*forward)(const std::string& line);
  };
  const Case cases[] = {
      {"the line through the bridge codec",
       [](const std::string& text) {
         return Encode(EncodableList{EncodableValue("log"), EncodableValue(text)});
       }},
      {"the line in a large standard message",
       [](const std::string& text) {
         return *lattice::StandardMessageCodec::ForSerializer().Encode(
             EncodableList(200, EncodableValue(text)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes outer;
    std::vector<Bytes> sent;
    {
      lattice::testing_support::ForwardedErrors errors(c.forward);
      outer = Encode(EncodableList{EncodableValue(CustomValue(LatticeError("code"))),
                                   EncodableValue(int32_t{5})});
      sent = errors.sent();
    }
    EXPECT_EQ(Hex(outer), Hex({0x0C, 0x02, 0x00, 0x03, 0x05, 0, 0, 0}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0] == c.forward(line));
  }
}

}  // namespace
}  // namespace nimbus_core_windows
