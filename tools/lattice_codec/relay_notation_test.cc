/*
 * Tests the relay notation directly through the printer and parser, and through RunLatticeCodec
 * with the --relay variant. Values are compared by the bytes the relay serializer writes, because
 * records held in a CustomValue do not compare by content. The cases cover round trips of each
 * record and map entries given out of order. They also cover malformed records with their error
 * positions and what the flag changes on the command line. The last test checks that encoder and
 * decoder agree at the nesting limit.
 */
#include "tools/lattice_codec/relay_notation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "tools/lattice_codec/hex.h"
#include "tools/lattice_codec/lattice_codec_cli.h"
#include "tools/lattice_codec/notation_parser.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using nimbus_core_windows::CoreInitializeResponse;
using nimbus_core_windows::CoreNimbusOptions;

// Options holding the four required strings with all eleven optional elements null.
const std::string kAbcdText =
    "CoreNimbusOptions(\"a\",\"b\",\"c\",\"d\",null,null,null,null,null,null,null,null,null,null,"
    "null)";
// The relay encoding of kAbcdText. The command-line test checks that each converts into the other
// under --relay.
const std::string kAbcdHex =
    "81 0c 0f 07 01 61 07 01 62 07 01 63 07 01 64 00 00 00 00 00 00 00 00 00 00 00";

// Encodes with the relay serializer. The resulting bytes serve as the comparison key for any value
// that contains records.
std::vector<uint8_t> RelayBytes(const EncodableValue& value) {
  return *lattice::StandardMessageCodec::ForSerializer(
              &nimbus_core_windows::RelayInternalCodecSerializer::Instance())
              .Encode(value);
}

// err is the tool's own error stream. codec_err is what reaches the process stderr, where the
// serializers print their diagnostics.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
  std::string codec_err;
};

// Input comes only from the arguments, so the input stream is left empty. RelayCodecVariant is the
// only extra variant offered.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  // The capture has to start before the run and be collected right after it, or serializer
  // messages would be lost or mixed between runs.
  testing::internal::CaptureStderr();
  int status = RunLatticeCodec(args, in, out, err, {RelayCodecVariant()});
  return {status, out.str(), err.str(), testing::internal::GetCapturedStderr()};
}

struct TextCase {
  const char* name;
  EncodableValue value;
  std::string text;
};

// Covers a record with only its required strings and one with some optionals set, including empty
// strings and a quoted tracking value. It also covers a response that nests options and a map, and
// a record as a list element.
std::vector<TextCase> TextCases() {
  CoreNimbusOptions some("k", "", "s", "p");
  some.set_database_url("");
  // The embedded quotes check that string escaping also applies to elements inside records.
  some.set_tracking_id("UA-\"1\"");
  some.set_option_14("z");
  CoreInitializeResponse response("n", CoreNimbusOptions("a", "b", "c", "d"),
                                  EncodableMap{{EncodableValue("x"), EncodableValue(int32_t{1})}});
  response.set_optional_flag(true);
  return {
      {"options", CustomValue(CoreNimbusOptions("a", "b", "c", "d")), kAbcdText},
      {"optionals", CustomValue(some),
       "CoreNimbusOptions(\"k\",\"\",\"s\",\"p\",null,\"\",null,null,\"UA-\\\"1\\\"\",null,null,"
       "null,null,null,\"z\")"},
      {"response", CustomValue(response),
       "CoreInitializeResponse(\"n\"," + kAbcdText + ",true,{\"x\":i32:1})"},
      {"inside a list",
       EncodableList{EncodableValue("app"), CustomValue(CoreNimbusOptions("a", "b", "c", "d"))},
       "[\"app\"," + kAbcdText + "]"},
  };
}

TEST(RelayNotationTest, PrintsRecordsAndParsesThemBack) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.name);
    // Each printed text must match exactly, including the null placeholders for unset optionals.
    EXPECT_EQ(NotationPrinter(&RelayNotation::Instance()).Print(c.value), c.text);

    NotationParser parser(c.text, &RelayNotation::Instance());
    std::optional<EncodableValue> parsed = parser.ParseAll();
    ASSERT_TRUE(parsed.has_value()) << parser.error().message;
    // Custom values compare by identity, so compare what the codec writes.
    EXPECT_EQ(RelayBytes(*parsed), RelayBytes(c.value));
  }
}

// The maps inside and around records take their entries in any order too,
// and encode as the sorted maps the records were built from.
TEST(RelayNotationTest, MapEntriesInAnyOrderEncodeLikeTheSortedMap) {
  // The expected values hold maps built sorted, while the texts list their entries out of order.
  const CustomValue options(CoreNimbusOptions("a", "b", "c", "d"));
  const EncodableMap constants{{EncodableValue("x"), EncodableValue(int32_t{1})},
                               {EncodableValue("y"), EncodableValue(int32_t{2})}};
  const struct {
    const char* name;
    std::string text;
    EncodableValue value;
  } cases[] = {
      {"the response's map",
       "CoreInitializeResponse(\"n\"," + kAbcdText + ",null,{\"y\":i32:2,\"x\":i32:1})",
       CustomValue(CoreInitializeResponse("n", CoreNimbusOptions("a", "b", "c", "d"), constants))},
      {"records as values of a map", "{\"z\":" + kAbcdText + ",\"a\":null,i32:7:" + kAbcdText + "}",
       EncodableMap{{EncodableValue(int32_t{7}), options},
                    {EncodableValue("a"), EncodableValue()},
                    {EncodableValue("z"), options}}},
  };
  // Each case is checked twice: by parsing directly, and by the whole encode command, which must
  // print the hex of the sorted value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotationParser parser(c.text, &RelayNotation::Instance());
    std::optional<EncodableValue> parsed = parser.ParseAll();
    ASSERT_TRUE(parsed.has_value()) << parser.error().message;
    EXPECT_EQ(FormatHex(RelayBytes(*parsed)), FormatHex(RelayBytes(c.value)));

    ToolRun run = RunTool({"--relay", "encode", c.text});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, FormatHex(RelayBytes(c.value)) + "\n");
  }

  // Two equal keys in one map are refused rather than one replacing the other, and the tool
  // reports bad input.
  ToolRun duplicate =
      RunTool({"--relay", "encode",
               "CoreInitializeResponse(\"n\"," + kAbcdText + ",null,{\"x\":i32:1,\"x\":i32:2})"});
  EXPECT_EQ(duplicate.status, kExitBadInput);
  EXPECT_NE(duplicate.err.find("duplicate key, equal to the key at position"), std::string::npos)
      << duplicate.err;
}

TEST(RelayNotationTest, RefusesRecordsThatAreNotWellFormed) {
  const std::string options_form =
      "CoreNimbusOptions needs 15 elements: 4 strings, then strings or null";
  const std::string response_form =
      "CoreInitializeResponse needs 4 elements: a string, CoreNimbusOptions(...), a bool or "
      "null, a map";
  struct Case {
    std::string text;
    size_t position;
    std::string message;  // empty: the parser's own syntax message
  };
  // Positions count from 1. Record-form errors point at the record's word. Syntax errors keep the
  // parser's position: 18 is the [ after the 17-letter word, and 22 is the end of input after an
  // unclosed (.
  const Case cases[] = {
      {"CoreNimbusOptions()", 1, options_form},
      {"CoreNimbusOptions(\"a\",\"b\",\"c\",\"d\")", 1, options_form},
      {"[null,CoreNimbusOptions(\"a\",\"b\",\"c\",null,null,null,null,null,null,null,null,null,"
       "null,null,null)]",
       7, options_form},
      {"CoreNimbusOptions(\"a\",\"b\",\"c\",\"d\",null,null,null,null,null,null,null,null,null,"
       "null,i32:1)",
       1, options_form},
      {"CoreInitializeResponse(\"n\",null,null,{})", 1, response_form},
      {"CoreInitializeResponse(\"n\"," + kAbcdText + ",i32:0,{})", 1, response_form},
      {"CoreInitializeResponse(\"n\"," + kAbcdText + ",null,[])", 1, response_form},
      {"CoreNimbusOptions[\"a\"]", 18, ""},
      {"CoreNimbusOptions(\"a\"", 22, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NotationParser parser(c.text, &RelayNotation::Instance());
    EXPECT_FALSE(parser.ParseAll().has_value());
    EXPECT_EQ(parser.error().position, c.position);
    // An empty message means only the position is checked for that case.
    if (!c.message.empty()) {
      EXPECT_EQ(parser.error().message, c.message);
    }
  }
}

TEST(RelayNotationTest, CommandLineSpeaksTheRelayCodecOnlyWithTheFlag) {
  // With the flag, the relay codec's records decode to the record notation with nothing written to
  // either error stream.
  ToolRun run = RunTool({"--relay", "decode", kAbcdHex});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, kAbcdText + "\n");
  EXPECT_EQ(run.err + run.codec_err, "");

  run = RunTool({"--relay", "encode", kAbcdText});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, kAbcdHex + "\n");

  // With --relay, a record whose payload the relay serializer rejects decodes to null, and the
  // serializer's diagnostic appears on stderr.
  run = RunTool({"--relay", "decode", "81 00"});
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(run.codec_err,
            "Malformed payload of type 129 in RelayInternalCodecSerializer::ReadValueOfType\n");

  // Without the flag, 129 is an unknown type of the standard codec.
  run = RunTool({"decode", kAbcdHex});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(run.codec_err, "Unknown type in StandardCodecSerializer::ReadValueOfType: 129\n");

  // Without the extension the word is unknown, so encoding fails as bad input at position 1.
  run = RunTool({"encode", kAbcdText});
  EXPECT_EQ(run.status, kExitBadInput);
  EXPECT_EQ(run.err,
            "lattice-codec: bad notation at position 1: unknown word 'CoreNimbusOptions'\n");
}

// Whether the relay decoder reads `bytes` whole, refusing nothing.
bool RelayDecoderAccepts(const std::vector<uint8_t>& bytes) {
  // Acceptance means no read failure and every byte consumed, so trailing bytes also count as a
  // refusal.
  lattice::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  // The decoder's diagnostics are captured and dropped so they do not clutter the test output.
  testing::internal::CaptureStderr();
  nimbus_core_windows::RelayInternalCodecSerializer::Instance().ReadValue(&reader);
  testing::internal::GetCapturedStderr();
  return !reader.Failed() && reader.position() == bytes.size();
}

// A record's payload list sits one level below the record: around the
// nesting limit, the encoder takes a record exactly when the decoder would
// take what it writes, in lists and in maps.
TEST(RelayNotationTest, EncoderRefusesExactlyWhatTheDecoderRefuses) {
  const struct {
    const char* name;
    std::string text;
    EncodableValue value;
  } records[] = {
      {"options", kAbcdText, CustomValue(CoreNimbusOptions("a", "b", "c", "d"))},
      {"response", "CoreInitializeResponse(\"n\"," + kAbcdText + ",null,{})",
       CustomValue(CoreInitializeResponse("n", CoreNimbusOptions("a", "b", "c", "d"), {}))},
  };
  // open and close are the text of one wrapping level, and bytes is the prefix the codec writes
  // for that level. The prefix repeated depth times, followed by the record's bytes, must equal
  // what the tool encodes for the text.
  const struct {
    const char* name;
    std::string open;
    std::string close;
    std::vector<uint8_t> bytes;
  } wrappers[] = {
      {"lists", "[", "]", {0x0c, 0x01}},
      {"maps", "{null:", "}", {0x0d, 0x01, 0x00}},
  };
  for (const auto& record : records) {
    for (const auto& wrapper : wrappers) {
      SCOPED_TRACE(std::string(record.name) + " in " + wrapper.name);
      int accepted = 0;
      int refused = 0;
      // The depths 120 to 130 straddle the limit, so every record and wrapper pairing should see
      // both outcomes, as the two counters confirm at the end.
      for (int depth = 120; depth <= 130; ++depth) {
        SCOPED_TRACE(depth);
        std::string text;
        std::vector<uint8_t> bytes;
        for (int i = 0; i < depth; ++i) {
          text += wrapper.open;
          bytes.insert(bytes.end(), wrapper.bytes.begin(), wrapper.bytes.end());
        }
        text += record.text;
        for (int i = 0; i < depth; ++i) text += wrapper.close;
        const std::vector<uint8_t> record_bytes = RelayBytes(record.value);
        bytes.insert(bytes.end(), record_bytes.begin(), record_bytes.end());

        // The decoder's verdict decides whether the encoder must succeed or refuse at this depth.
        const bool decodes = RelayDecoderAccepts(bytes);
        ToolRun run = RunTool({"--relay", "encode", text});
        EXPECT_EQ(run.status, decodes ? kExitOk : kExitBadInput) << run.err;
        if (decodes) {
          EXPECT_EQ(run.out, FormatHex(bytes) + "\n");
          ++accepted;
        } else {
          // A refusal must come from the nesting limit, not from some other error.
          EXPECT_NE(run.err.find("nesting deeper than 128 levels"), std::string::npos) << run.err;
          ++refused;
        }
      }
      // Both counts must be nonzero, or the depth range missed the limit for this pairing.
      EXPECT_GT(accepted, 0);
      EXPECT_GT(refused, 0);
    }
  }
}

}  // namespace
}  // namespace lattice_codec
