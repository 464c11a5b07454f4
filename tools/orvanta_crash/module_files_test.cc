/*
 * Tests the module-file helpers in three parts: name extraction over a table of recorded paths,
 * folder search in temporary folders, and build checks over a table of synthetic PE images. A
 * final check uses a real stripped DLL and its debug file, and only runs when that fixture was
 * built. Each table row carries a label that the EXPECT messages print, so a failure names its
 * row.
 */
#include "tools/orvanta_crash/module_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvanta_crash/build_id.h"
#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"
#include "tools/orvanta_crash/temp_folder_testing.h"

namespace orvanta_crash {
namespace {

TEST(ModuleFilesTest, TakesTheFileNameOfARecordedPath) {
  // The rows cover both separator kinds, a long-path prefix, a bare name, a trailing separator,
  // dot names, empty input, and an embedded line break or tab.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\Orvanta\\orvanta.exe", "orvanta.exe"},
      {"C:\\Program Files\\Orvanta\\data\\app.so", "app.so"},
      {"C:/mixed\\slashes/plugin.dll", "plugin.dll"},
      {"\\\\?\\C:\\long\\path.dll", "path.dll"},
      {"lattice_windows.dll", "lattice_windows.dll"},
      {"C:\\folder\\", ""},
      {"C:\\folder\\..", ""},
      {"C:\\folder\\.", ""},
      {"", ""},
      {"C:\\evil\\name\nwith a line break.dll", ""},
      {"C:\\evil\\tab\t.dll", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ModuleFileName(path), name) << path;
}

TEST(ModuleFilesTest, FindsFilesIgnoringCaseWhenThatIsUnambiguous) {
  TempFolder folder;
  // Only a differently cased file exists, so both the lowercase query and the exact one reach it,
  // while a shorter prefix of the name matches nothing.
  const std::string upper = folder.Touch("Orvanta.EXE");
  EXPECT_EQ(FindInFolder(folder.path(), "orvanta.exe"), upper);
  EXPECT_EQ(FindInFolder(folder.path(), "Orvanta.EXE"), upper);
  EXPECT_EQ(FindInFolder(folder.path(), "orvanta.ex"), "");

  const std::string exact = folder.Touch("app.so");
  // The exact name is checked before any case-insensitive count, so app.so is still found while
  // APP.so sits beside it.
  folder.Touch("APP.so");
  EXPECT_EQ(FindInFolder(folder.path(), "app.so"), exact);
  EXPECT_EQ(FindInFolder(folder.path(), "App.so"), "");  // two candidates, neither exact

  // A folder that does not exist gives "" rather than an error.
  EXPECT_EQ(FindInFolder(folder.path() + "/missing", "app.so"), "");
}

TEST(ModuleFilesTest, FindsAFileInASubfolderWhenItIsTheOnlyOne) {
  TempFolder folder;
  // Only a nested, differently cased copy exists, so the recursive pass is what finds it.
  const std::string nested = folder.Touch("data/Plugin.dll");
  EXPECT_EQ(FindInFolder(folder.path(), "plugin.dll"), nested);
  // One beside the top wins over those below.
  const std::string top = folder.Touch("plugin.DLL");
  EXPECT_EQ(FindInFolder(folder.path(), "plugin.dll"), top);

  folder.Touch("one/tool.dll");
  // The two matches sit at different depths in different subfolders, and both count for the
  // recursive walk.
  folder.Touch("two/deeper/TOOL.dll");
  EXPECT_EQ(FindInFolder(folder.path(), "tool.dll"), "");  // which one is unsure
}

// Parses a small PE built with the given link time, checksum and CodeView record and a single code
// byte. Every image it makes has the image size that the cases call kSize.
PeImage Image(uint32_t timestamp, uint32_t checksum, std::vector<uint8_t> codeview) {
  PeBuilder builder;
  builder.SetTimestamp(timestamp).SetChecksum(checksum).SetCodeView(std::move(codeview));
  builder.AddCode({0xC3});
  PeImage image;
  std::string error;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value; a parse failure is reported and the row then fails its own checks.
  EXPECT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;
  return image;
}

TEST(ModuleFilesTest, BuildIdsDecideAndHeadersOtherwise) {
  // id_a and id_b differ in the first argument and id_a_age_2 only in the second; the "other age"
  // row shows that the second argument also changes the build id.
  const std::vector<uint8_t> id_a = CodeViewRecord(0xA0, 1);
  const std::vector<uint8_t> id_b = CodeViewRecord(0xB0, 1);
  const std::vector<uint8_t> id_a_age_2 = CodeViewRecord(0xA0, 2);
  // The "no RSDS record" row shows that BuildId gives nothing for this record. Equal records in
  // the report and the file still leave `verified` false, which the build-id branch would not do.
  const std::vector<uint8_t> not_rsds = {'N', 'B', '1', '0', 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    std::vector<uint8_t> recorded_id;  // the dump's CodeView record
    std::vector<uint8_t> fallback_id;  // the binary's, for a debug file
    uint32_t recorded_size, recorded_time, recorded_sum;
    PeImage file;
    FileKind kind;
    bool same, verified;
    std::string why;
  };
  constexpr uint32_t kSize = PeBuilder::kSizeOfImage;
  // Each row gives a label, the recorded and fallback CodeView records, the recorded size, time
  // and checksum, the file and its kind, and the expected same, verified and why. Rows that record
  // 0x1000 against kSize pass only because a build id or the debug-file kind skips the size
  // comparison.
  const std::vector<Case> cases = {
      {"same build id, other size and checksum",
       id_a,
       {},
       0x1000,
       5,
       7,
       Image(5, 8, id_a),
       FileKind::kBinary,
       true,
       true,
       ""},
      {"other build id",
       id_a,
       {},
       kSize,
       5,
       7,
       Image(5, 7, id_b),
       FileKind::kBinary,
       false,
       false,
       "build id a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000 in the report, "
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf01000000 in the file"},
      {"other age",
       id_a,
       {},
       kSize,
       5,
       7,
       Image(5, 7, id_a_age_2),
       FileKind::kDebugFile,
       false,
       false,
       "build id a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000 in the report, "
       "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf02000000 in the file"},
      {"the binary's build id for a debug file",
       {},
       id_a,
       0x1000,
       0,
       0,
       Image(5, 8, id_a),
       FileKind::kDebugFile,
       true,
       true,
       ""},
      {"the binary's build id differs",
       {},
       id_b,
       kSize,
       5,
       0,
       Image(5, 8, id_a),
       FileKind::kDebugFile,
       false,
       false,
       "build id b0b1b2b3b4b5b6b7b8b9babbbcbdbebf01000000 in the report, "
       "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000 in the file"},
      {"no build id in the file",
       id_a,
       {},
       kSize,
       5,
       7,
       Image(5, 7, {}),
       FileKind::kBinary,
       true,
       false,
       ""},
      {"no RSDS record",
       not_rsds,
       {},
       kSize,
       5,
       7,
       Image(5, 7, not_rsds),
       FileKind::kBinary,
       true,
       false,
       ""},
      {"binary: other size",
       {},
       {},
       0x1000,
       5,
       7,
       Image(5, 7, {}),
       FileKind::kBinary,
       false,
       false,
       "image size 0x1000 in the report, 0x50000 in the file"},
      {"binary: other link time",
       {},
       {},
       kSize,
       5,
       7,
       Image(6, 7, {}),
       FileKind::kBinary,
       false,
       false,
       "link time 0x5 in the report, 0x6 in the file"},
      {"binary: other checksum",
       {},
       {},
       kSize,
       5,
       7,
       Image(5, 8, {}),
       FileKind::kBinary,
       false,
       false,
       "checksum 0x7 in the report, 0x8 in the file"},
      {"binary: no time or checksum recorded",
       {},
       {},
       kSize,
       0,
       0,
       Image(6, 8, {}),
       FileKind::kBinary,
       true,
       false,
       ""},
      {"debug file: size and checksum are its own",
       {},
       {},
       0x1000,
       5,
       7,
       Image(5, 8, {}),
       FileKind::kDebugFile,
       true,
       false,
       ""},
      {"debug file: other link time",
       {},
       {},
       kSize,
       5,
       7,
       Image(6, 7, {}),
       FileKind::kDebugFile,
       false,
       false,
       "link time 0x5 in the report, 0x6 in the file"},
  };
  for (const Case& c : cases) {
    DumpModule module;
    module.size = c.recorded_size;
    module.timestamp = c.recorded_time;
    module.checksum = c.recorded_sum;
    module.codeview = ByteView(c.recorded_id);
    // An empty fallback_id gives an empty view, so only the recorded record or the headers can
    // decide.
    const BuildCheck check = CheckBuild(module, c.file, ByteView(c.fallback_id), c.kind);
    EXPECT_EQ(check.same, c.same) << c.what;
    EXPECT_EQ(check.verified, c.verified) << c.what;
    EXPECT_EQ(check.why, c.why) << c.what;
  }
}

// objcopy --only-keep-debug keeps the debug sections' addresses, so the
// debug file's image size is larger than the stripped binary's.
TEST(ModuleFilesTest, TheMingwDebugFileIsABuildOfTheStrippedBinary) {
  ORV_SKIP_WITHOUT_FIXTURE();
  PeImage binary, debug;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureBinary()), &binary, &error)) << error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureDebugFile()), &debug, &error)) << error;
  DumpModule module;
  // The module is recorded from the stripped binary's own headers, so checking the binary itself
  // matches on every header field.
  module.size = binary.size_of_image();
  module.timestamp = binary.timestamp();
  module.checksum = binary.checksum();
  // One pass records the binary's build id in the module and the other records none, leaving the
  // fallback to supply it. Both passes must verify the debug file, even though its image size is
  // larger.
  for (bool recorded : {true, false}) {
    module.codeview = recorded ? binary.codeview() : ByteView();
    const BuildCheck check = CheckBuild(module, debug, binary.codeview(), FileKind::kDebugFile);
    EXPECT_TRUE(check.same) << check.why;
    EXPECT_TRUE(check.verified);
    // No fallback is given here, so in the pass without a recorded id the headers decide, and they
    // all equal the module's.
    EXPECT_TRUE(CheckBuild(module, binary, ByteView(), FileKind::kBinary).same);
  }
}

}  // namespace
}  // namespace orvanta_crash
