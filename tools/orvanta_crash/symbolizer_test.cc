/*
 * Tests ParseAddr2lineOutput on hand-written output and on malformed output. It then runs the real
 * addr2line on the fixture's debug file and checks functions, inlining and line numbers. Tests
 * that need the fixture or the installed tool skip or stop early when either is absent.
 */
#include "tools/orvanta_crash/symbolizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/run_process.h"

namespace orvanta_crash {

// For comparing and printing lookups in the tests (found by argument
// dependent lookup, so not in the unnamed namespace).
bool operator==(const SourceLocation& a, const SourceLocation& b) {
  return a.function == b.function && a.file_line == b.file_line;
}
void PrintTo(const SourceLocation& location, std::ostream* out) {
  *out << "{" << location.function << ", " << location.file_line << "}";
}

namespace {

TEST(SymbolizerTest, ReadsAddr2linesOutput) {
  // Five entries, one for each cleanup rule: a plain frame, an inlined pair with a discriminator
  // and a CRLF ending, an unknown address, an assembly line with ? as its line number, and a
  // doubled ./ prefix.
  const std::string output =
      "0x00000003b4061370\n"
      "Crash(int*)\n"
      "/src/f.cc:12\n"
      "0x00000003b4061396\n"
      "StoreThrough\n"
      "/src/f.cc:18 (discriminator 3)\n"
      "Outer(int)\n"
      "/src/f.cc:22\r\n"
      "0x0000000000000010\n"
      "??\n"
      "??:0\n"
      "0x0000000000000020\n"
      "Asm\n"
      "/src/u.S:?\n"
      "0x0000000000000030\n"
      "Mapped\n"
      "././app/m.cc:7\n";
  std::vector<SourceStack> sources;
  ASSERT_TRUE(ParseAddr2lineOutput(output, 5, &sources));
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0], (SourceStack{{"Crash(int*)", "/src/f.cc:12"}}));
  // The innermost location comes first, and StoreThrough was inlined into Outer.
  EXPECT_EQ(sources[1],
            (SourceStack{{"StoreThrough", "/src/f.cc:18"}, {"Outer(int)", "/src/f.cc:22"}}));
  EXPECT_EQ(sources[2], (SourceStack{{"", ""}}));
  EXPECT_EQ(sources[3], (SourceStack{{"Asm", "/src/u.S"}}));
  EXPECT_EQ(sources[4], (SourceStack{{"Mapped", "app/m.cc:7"}}));
}

TEST(SymbolizerTest, RefusesOutputThatIsNotOneEntryPerAddress) {
  // Each case fails for its own reason: a count mismatch, text before the first 0x line, an odd
  // number of pending lines, or an address with no lines. The empty text parses to zero entries,
  // which misses the count of 1.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"0x1\nf\nf.cc:1\n", 2},                  // too few entries
      {"0x1\nf\nf.cc:1\n0x2\ng\ng.cc:2\n", 1},  // too many
      {"f\nf.cc:1\n0x1\nf\nf.cc:1\n", 1},       // lines before the first address
      {"0x1\nf\n", 1},                          // a function without its line
      {"0x1\n0x2\nf\nf.cc:1\n", 2},             // an address without lines
      {"", 1},
  };
  for (const auto& [output, count] : cases) {
    std::vector<SourceStack> sources;
    EXPECT_FALSE(ParseAddr2lineOutput(output, count, &sources)) << output;
  }
}

// True only when the tool can be started and exits with status 0.
bool HaveAddr2line() {
  std::string output, error;
  return RunProcess({"x86_64-w64-mingw32-addr2line", "--version"}, 1 << 20, &output, &error);
}

TEST(SymbolizerTest, NamesTheFixturesFunctionsAndLines) {
  ORV_SKIP_WITHOUT_FIXTURE();
  if (!HaveAddr2line()) GTEST_SKIP() << "x86_64-w64-mingw32-addr2line is not installed";
  PeImage debug;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureDebugFile()), &debug, &error)) << error;
  const std::map<std::string, uint32_t> rvas = ExportedRvas(FileBytes(FixtureBinary()));
  Addr2lineSymbolizer symbolizer;
  std::vector<SourceStack> sources;
  // Each address is the debug file's image base plus the export's offset in the binary, so the
  // debug file and the binary must share their offsets.
  ASSERT_TRUE(symbolizer.Lookup(FixtureDebugFile(),
                                {debug.image_base() + rvas.at("FixtureWrite"),
                                 debug.image_base() + rvas.at("FixtureInlined")},
                                &sources, &error))
      << error;
  ASSERT_EQ(sources.size(), 2u);
  ASSERT_EQ(sources[0].size(), 1u);
  EXPECT_EQ(sources[0][0].function, "FixtureWrite");
  // Matched as a substring, so only the file name and the line number are checked.
  EXPECT_TRUE(sources[0][0].file_line.find(
                  "/crash_fixture.cc:" + std::to_string(MarkerLine("fault"))) != std::string::npos)
      << sources[0][0].file_line;
  // The inlined store comes first, then FixtureInlined, the function it was inlined into.
  ASSERT_EQ(sources[1].size(), 2u);
  EXPECT_EQ(sources[1][0].function, "StoreThrough");
  EXPECT_TRUE(sources[1][0].file_line.find(":" + std::to_string(MarkerLine("inlined store"))) !=
              std::string::npos)
      << sources[1][0].file_line;
  EXPECT_EQ(sources[1][1].function, "FixtureInlined");
  EXPECT_TRUE(sources[1][1].file_line.find(":" + std::to_string(MarkerLine("inlined call"))) !=
              std::string::npos)
      << sources[1][1].file_line;
}

TEST(SymbolizerTest, SaysWhenTheToolCannotRun) {
  Addr2lineSymbolizer symbolizer("orvanta-crash-test-no-such-addr2line");
  std::vector<SourceStack> sources;
  std::string error;
  EXPECT_FALSE(symbolizer.Lookup("x.debug", {0x1000}, &sources, &error));
  EXPECT_EQ(error, "cannot run orvanta-crash-test-no-such-addr2line: No such file or directory");

  if (!HaveAddr2line()) return;
  Addr2lineSymbolizer real;
  // A failure inside addr2line comes back as its exit status rather than as a parsing error.
  EXPECT_FALSE(real.Lookup("/nonexistent/x.debug", {0x1000}, &sources, &error));
  EXPECT_EQ(error, "x86_64-w64-mingw32-addr2line exited with status 1");
}

}  // namespace
}  // namespace orvanta_crash
