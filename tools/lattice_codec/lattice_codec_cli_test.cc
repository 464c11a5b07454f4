/*
 * Drives RunLatticeCodec end to end through string streams. The process's stderr is captured
 * separately so the codec's own lines can be checked apart from the tool's. The tests cover decode
 * and encode, damaged messages, and bad input and bad usage with their exit status. They also
 * cover help and version handling, map-entry sorting on encode, decode-then-encode round trips,
 * and a variant flag that switches to the test point codec.
 */
#include "tools/lattice_codec/lattice_codec_cli.h"

#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvanta/version.h"
#include "tools/lattice_codec/point_codec_testing.h"

namespace lattice_codec {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;        // the tool's own lines
  std::string codec_err;  // what the codec wrote to the process's stderr
};

// Stderr capture starts just before the run and is read back right after it, so each call sees
// only its own codec lines. `input` feeds the tool's standard input.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "",
            const std::vector<CodecVariant>& variants = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  testing::internal::CaptureStderr();
  int status = RunLatticeCodec(args, in, out, err, variants);
  return {status, out.str(), err.str(), testing::internal::GetCapturedStderr()};
}

// Each case must succeed with nothing on either error channel. Decode operands are joined into one
// hex text, and encode from stdin drops a closing "\r\n".
TEST(LatticeCodecCliTest, DecodesAndEncodes) {
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{"decode", "07 03 61 62 63"}, "", "\"abc\"\n"},
      {{"decode", "0C", "02 00", "01"}, "", "[null,true]\n"},
      {{"decode", "-"}, "0d 01 07 01 61\n03 05 00 00 00\n", "{\"a\":i32:5}\n"},
      {{"encode", "[null,true]"}, "", "0c 02 00 01\n"},
      {{"encode", "f64:2.5"}, "", "06 00 00 00 00 00 00 00 00 00 00 00 00 00 04 40\n"},
      {{"encode", "-"}, "{\"a\":i32:5}\r\n", "0d 01 07 01 61 03 05 00 00 00\n"},
  };
  for (const auto& [args, input, output] : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ToolRun run = RunTool(args, input);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out, output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.codec_err, "");
  }
}

// A message the codec cannot fully read still exits 0 and prints whatever value the codec
// returned. The codec's line lands on the process's stderr, not on `err`. Only unread trailing
// bytes produce a line from the tool itself.
TEST(LatticeCodecCliTest, DamagedMessagesStillDecodeWithTheCodecsLines) {
  ToolRun run = RunTool({"decode", "07 05 61 62"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "\"\\x00\\x00\"\n");
  EXPECT_EQ(run.codec_err, "Invalid read in StandardCodecByteStreamReader\n");

  run = RunTool({"decode", "0f"});
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(run.codec_err, "Unknown type in StandardCodecSerializer::ReadValueOfType: 15\n");

  run = RunTool({"decode", "01 02 03"});
  EXPECT_EQ(run.out, "true\n");
  EXPECT_EQ(run.err, "lattice-codec: 2 bytes after the value were ignored\n");
}

// Each bad input leaves `out` empty and writes exactly one line. Hex positions count in the joined
// operand text or in standard input; for example, "07 0g" names position 5.
TEST(LatticeCodecCliTest, BadInputExitsWithTwoAndOneLine) {
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{"decode", "07 0g"}, "", "lattice-codec: bad hex at position 5: 'g' is not a hex digit\n"},
      {{"decode", "07", "0"}, "",
       "lattice-codec: bad hex at position 4: odd number of hex digits: this one has no partner\n"},
      {{"decode", "-"}, "01 zz", "lattice-codec: bad hex at position 4: 'z' is not a hex digit\n"},
      {{"encode", "[null,tru]"}, "",
       "lattice-codec: bad notation at position 7: unknown word 'tru'\n"},
      {{"encode", "-"}, "i32:1\n\n",
       "lattice-codec: bad notation at position 6: unexpected byte 0x0A after the value\n"},
      {{"encode", "{\"a\":null,\"a\":true}"}, "",
       "lattice-codec: bad notation at position 11: duplicate key, equal to the key at position "
       "2\n"},
  };
  for (const auto& [args, input, message] : cases) {
    SCOPED_TRACE(args[1]);
    ToolRun run = RunTool(args, input);
    EXPECT_EQ(run.status, kExitBadInput);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message);
  }
}

// Covers a missing command or operands, the wrong operand count, an unknown command, and an
// argument that only starts with "--version". It also covers a flag no variant defines; no
// variants are passed here, so "--relay" is unknown too.
TEST(LatticeCodecCliTest, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"decode"}, {"encode"}, {"encode", "null", "null"}, {"inspect", "00"}, {"--relay", "decode", "00"},
      {"-x", "decode", "00"}, {"--version-x"},
  };
  for (const auto& args : cases) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitBadInput);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: lattice-codec"), std::string::npos);
  }
  // The unknown-option line must come first, ahead of the usage text.
  for (const char* option : {"--relay", "-x"}) {
    ToolRun run = RunTool({option, "decode", "00"});
    EXPECT_EQ(run.err.rfind(std::string("lattice-codec: unknown option ") + option + "\n", 0), 0u)
        << run.err;
  }
}

// --help and -h print on standard output the same usage text that a usage
// error prints on standard error, wherever they stand, and succeed.
TEST(LatticeCodecCliTest, HelpGoesToStandardOutputWithStatusZero) {
  PointSerializer serializer;
  PointNotation notation;
  const std::vector<CodecVariant> variants = {
      {"--point", "points as type 128", &serializer, &notation}};
  // The usage text printed on `err` for empty arguments is the reference that every help request
  // must print on `out`, byte for byte.
  const std::string usage = RunTool({}, "", variants).err;
  for (const char* line : {"usage: lattice-codec [FLAG] decode HEX...",
                           "lattice-codec [FLAG] encode TEXT", "lattice-codec -h | --help",
                           "lattice-codec --version", "map entries in any", "Exit status",
                           "  --point  points as type 128\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }

  // Help wins over a variant flag, an unknown flag, operands and --version, wherever it stands.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"--point", "--help"}, {"encode", "--help"}, {"decode", "00", "-h"},
      {"--bogus", "-h"}, {"--version", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolRun run = RunTool(args, "", variants);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out, usage);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.codec_err, "");
  }
}

// The project version and, built from a git checkout, the commit.
TEST(LatticeCodecCliTest, VersionIsTheProductVersion) {
  // The expected line is built from the version macros and also checked against the shape of a
  // dotted version with an optional twelve-digit commit, so a malformed macro value fails here.
  const std::string commit = ORV_SOURCE_COMMIT;
  const std::string expected = std::string("lattice-codec ") + ORV_PROJECT_VERSION +
                               (commit.empty() ? "" : " (commit " + commit + ")") + "\n";
  EXPECT_TRUE(std::regex_match(
      expected,
      std::regex("lattice-codec [0-9]+(\\.[0-9]+)+( \\(commit [0-9a-f]{12}\\))?\n")))
      << expected;
  // --version is honoured after an undefined flag and after a command because it is checked before
  // either.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--relay", "--version"}, {"decode", "--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

// Replay files and hand-typed text list map entries as people think of them;
// the message is that of the sorted map, and decoding it prints that map.
TEST(LatticeCodecCliTest, EncodeTakesMapEntriesInAnyOrder) {
  // Each case is encoded three ways: unsorted text as an operand, unsorted text on stdin with a
  // closing line end, and the already sorted text. All three must give the same hex, and decoding
  // that hex prints the sorted form.
  const struct {
    std::string text;
    std::string sorted;
    std::string hex;
  } cases[] = {
      {"{\"b\":i32:2,\"a\":i32:1}", "{\"a\":i32:1,\"b\":i32:2}",
       "0d 02 07 01 61 03 01 00 00 00 07 01 62 03 02 00 00 00"},
      // An int32 key sorts before a string key, whatever their values.
      {"{\"a\":null,i32:2:null}", "{i32:2:null,\"a\":null}",
       "0d 02 03 02 00 00 00 00 07 01 61 00"},
      {"[{\"y\":{\"b\":null,\"a\":null},\"x\":null}]",
       "[{\"x\":null,\"y\":{\"a\":null,\"b\":null}}]",
       "0c 01 0d 02 07 01 78 00 07 01 79 0d 02 07 01 61 00 07 01 62 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& [args, input] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"encode", c.text}, ""},
             {{"encode", "-"}, c.text + "\n"},
             {{"encode", c.sorted}, ""}}) {
      ToolRun encoded = RunTool(args, input);
      EXPECT_EQ(encoded.status, kExitOk) << encoded.err;
      EXPECT_EQ(encoded.out, c.hex + "\n");
    }
    ToolRun decoded = RunTool({"decode", c.hex});
    EXPECT_EQ(decoded.out, c.sorted + "\n");
  }
}

// Whatever the decoder prints, the encoder turns back into the same bytes.
TEST(LatticeCodecCliTest, DecodeThenEncodeGivesTheSameBytes) {
  const std::vector<std::string> messages = {
      "00", "01", "03 ff ff ff 7f", "04 00 00 00 00 00 00 00 80",
      "06 00 00 00 00 00 00 00 00 00 00 00 00 00 f8 7f",  // NaN
      "07 05 22 5c 0a 00 ff", "08 03 00 7f ff", "09 02 00 00 01 00 00 00 fe ff ff ff",
      "0e 01 00 00 cd cc cc 3d",
      "0c 03 0a 00 00 00 00 00 02 0b 00 00 00 00 00 00",
      "0d 02 00 0c 00 07 00 0d 00",
  };
  for (const std::string& hex : messages) {
    ToolRun decoded = RunTool({"decode", hex});
    ASSERT_EQ(decoded.status, kExitOk) << hex;
    // Drops the "\n" that Decode always adds after the notation.
    std::string notation = decoded.out.substr(0, decoded.out.size() - 1);
    ToolRun encoded = RunTool({"encode", notation});
    ASSERT_EQ(encoded.status, kExitOk) << notation << ": " << encoded.err;
    // The printed notation must keep enough detail, such as the NaN's exact bits, for encode to
    // rebuild the very same bytes.
    EXPECT_EQ(encoded.out, hex + "\n") << notation;
  }
}

// The variant borrows the serializer and notation by pointer, so both must outlive every run that
// uses it.
TEST(LatticeCodecCliTest, VariantFlagSelectsTheExtensionCodec) {
  PointSerializer serializer;
  PointNotation notation;
  const std::vector<CodecVariant> variants = {
      {"--point", "points as type 128", &serializer, &notation}};

  ToolRun encoded = RunTool({"--point", "encode", "[point[i32:1,i32:-1]]"}, "", variants);
  EXPECT_EQ(encoded.status, kExitOk);
  EXPECT_EQ(encoded.out, "0c 01 80 09 02 00 00 00 01 00 00 00 ff ff ff ff\n");

  ToolRun decoded = RunTool({"--point", "decode", "0c 01 80 09 02 00 00 00 01 00 00 00 ff ff ff ff"},
                        "", variants);
  EXPECT_EQ(decoded.out, "[point[i32:1,i32:-1]]\n");

  // The standard codec knows neither the word nor the type byte.
  EXPECT_EQ(RunTool({"encode", "point[i32:1,i32:-1]"}, "", variants).status, kExitBadInput);
  // Without the flag, the standard serializer does not know the type byte; it prints null and
  // reports the unknown type on stderr.
  ToolRun standard = RunTool({"decode", "80"}, "", variants);
  EXPECT_EQ(standard.out, "null\n");
  EXPECT_EQ(standard.codec_err, "Unknown type in StandardCodecSerializer::ReadValueOfType: 128\n");
  // Each variant appears in the usage text as two spaces, the flag, two spaces and the
  // description.
  EXPECT_NE(RunTool({}, "", variants).err.find("--point  points as type 128"), std::string::npos);
}

}  // namespace
}  // namespace lattice_codec
