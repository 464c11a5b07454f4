/*
 * Tests PeImage against images built by PeBuilder and, when available, against a real binary and
 * its debug file. The sample image puts its function table out of order and adds an empty entry,
 * so the tests show that the table comes back sorted and filtered. The truncation test shows that
 * every prefix of the file is refused with an error. The damage test separates header faults,
 * which fail with an exact message, from table faults, which still parse but leave the table's
 * contents out.
 */
#include "tools/orvanta_crash/pe_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/orvanta_crash/build_id.h"
#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"

namespace orvanta_crash {
namespace {

// 0x300 bytes of code share one empty unwind information; the entries sit at +0x200, +0x0, an
// empty one at +0x120, and +0x100.
std::vector<uint8_t> SampleImage() {
  PeBuilder builder;
  builder.SetImageBase(0x7FF700000000).SetTimestamp(0x65000000).SetChecksum(0xABCD);
  builder.SetCodeView(CodeViewRecord(0x40, 3, "sample.pdb"));
  const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x300, 0x90));
  const uint32_t info = builder.AddUnwindInfo(UnwindInfoBytes(0, {}));
  // Out of order, and one entry that names no code.
  builder.AddFunction(code + 0x200, code + 0x280, info)
      .AddFunction(code, code + 0x100, info)
      .AddFunction(code + 0x120, code + 0x120, info)
      .AddFunction(code + 0x100, code + 0x180, info);
  return builder.Build();
}

TEST(PeImageTest, ReadsTheHeadersAndTheFunctionTable) {
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(SampleImage(), &image, &error)) << error;
  EXPECT_EQ(image.image_base(), 0x7FF700000000u);
  EXPECT_EQ(image.size_of_image(), PeBuilder::kSizeOfImage);
  EXPECT_EQ(image.timestamp(), 0x65000000u);
  EXPECT_EQ(image.checksum(), 0xABCDu);
  // The CodeView record comes back byte for byte through the debug directory the builder wrote.
  EXPECT_EQ(image.codeview().ToVector(), CodeViewRecord(0x40, 3, "sample.pdb"));

  constexpr uint32_t kText = PeBuilder::kTextRva;
  EXPECT_TRUE(image.IsCode(kText));
  // 0x2FF is the last byte inside the 0x300-byte virtual size; IsCode stops there even though the
  // raw data runs to 0x400.
  EXPECT_TRUE(image.IsCode(kText + 0x2FF));
  EXPECT_FALSE(image.IsCode(kText - 1));
  // .xdata lies in a section that is not marked executable.
  EXPECT_FALSE(image.IsCode(PeBuilder::kXdataRva));
  EXPECT_EQ(image.CodeRanges(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kText, kText + 0x300}}));

  // BytesAt runs to the end of the section's file data (its raw size).
  EXPECT_EQ(image.BytesAt(kText + 0x10).size(), 0x400u - 0x10);
  EXPECT_EQ(image.BytesAt(kText + 0x10).data()[0], 0x90);
  EXPECT_TRUE(image.BytesAt(kText - 1).empty());
  // 0x400 is past the rounded-up raw size, so no section has file data there.
  EXPECT_TRUE(image.BytesAt(kText + 0x400).empty());
  // No section covers 0xFFFFFFFF, and the unsigned offset into each section is never used.
  EXPECT_TRUE(image.BytesAt(0xFFFFFFFF).empty());

  struct Lookup {
    uint32_t rva;
    bool found;
    uint32_t begin;
  };
  // +0x120 resolves to the +0x100 entry because the empty entry at +0x120 was dropped; +0x180 lies
  // in the gap before +0x200.
  const std::vector<Lookup> lookups = {
      {kText, true, kText},
      {kText + 0xFF, true, kText},
      {kText + 0x100, true, kText + 0x100},
      {kText + 0x17F, true, kText + 0x100},
      {kText + 0x180, false, 0},
      {kText + 0x120, true, kText + 0x100},
      {kText + 0x27F, true, kText + 0x200},
      {kText + 0x280, false, 0},
      {kText - 1, false, 0},
      {0, false, 0},
  };
  for (const Lookup& lookup : lookups) {
    RuntimeFunction function;
    EXPECT_EQ(image.FindFunction(lookup.rva, &function), lookup.found) << lookup.rva;
    if (lookup.found) {
      EXPECT_EQ(function.begin, lookup.begin) << lookup.rva;
    }
  }
}

TEST(PeImageTest, TheMingwBinaryAndItsDebugFileCarryTheSameBuildId) {
  ORV_SKIP_WITHOUT_FIXTURE();
  PeImage binary, debug;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureBinary()), &binary, &error)) << error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureDebugFile()), &debug, &error)) << error;
  EXPECT_EQ(BuildId(binary.codeview()).size(), 40u);
  EXPECT_EQ(BuildId(binary.codeview()), BuildId(debug.codeview()));
  EXPECT_EQ(binary.image_base(), debug.image_base());
  EXPECT_EQ(binary.timestamp(), debug.timestamp());

  const std::map<std::string, uint32_t> rvas = ExportedRvas(FileBytes(FixtureBinary()));
  RuntimeFunction function;
  // The lookup from inside the body lands on the entry that starts at UnwindFrame.
  ASSERT_TRUE(binary.FindFunction(rvas.at("UnwindFrameBody"), &function));
  EXPECT_EQ(function.begin, rvas.at("UnwindFrame"));
  EXPECT_TRUE(binary.IsCode(rvas.at("UnwindLeaf")));
  // UnwindLeaf lies in code but has no entry in the function table.
  EXPECT_FALSE(binary.FindFunction(rvas.at("UnwindLeaf"), &function));
  // The debug file keeps the headers but not the code or its unwind data.
  EXPECT_TRUE(debug.IsCode(rvas.at("UnwindLeaf")));
  EXPECT_FALSE(debug.FindFunction(rvas.at("UnwindFrameBody"), &function));
  EXPECT_TRUE(debug.BytesAt(rvas.at("UnwindFrameBody")).empty());
}

// Every prefix shorter than the file fails, because the last section's raw data reaches the final
// byte, so at least one check always falls outside.
TEST(PeImageTest, EveryTruncationFails) {
  const std::vector<uint8_t> file = SampleImage();
  for (size_t length = 0; length < file.size(); ++length) {
    PeImage image;
    std::string error;
    EXPECT_FALSE(
        PeImage::Parse(std::vector<uint8_t>(file.begin(), file.begin() + length), &image, &error))
        << length;
    EXPECT_FALSE(error.empty()) << length;
  }
}

TEST(PeImageTest, DamagedHeadersAreRefusedAndDamagedTablesIgnored) {
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  constexpr uint32_t kPe = PeBuilder::kPeOffset;
  constexpr uint32_t kOptional = PeBuilder::kOptionalHeader;
  constexpr uint32_t kSections = PeBuilder::kSectionTable;
  struct Case {
    const char* what;
    Damage damage;
    const char* error;  // "" when the image still reads
  };
  // The offsets are fields of the sample image: kSections + 40 + 20 is section 1's raw offset and
  // kSections + 16 is section 0's raw size.
  const std::vector<Case> cases = {
      {"no MZ", [](auto& f) { f[0] = 'Z'; }, "not a Windows image (no MZ and PE signatures)"},
      {"PE offset past the end", [](auto& f) { Put32(f, 0x3C, 0xFFFFFFF0); },
       "not a Windows image (no MZ and PE signatures)"},
      {"an x86 image", [](auto& f) { Put16(f, kPe + 4, 0x14C); },
       "not an x64 image (machine 0x014c, optional header 0x20b)"},
      {"a PE32 header", [](auto& f) { Put16(f, kOptional, 0x10B); },
       "not an x64 image (machine 0x8664, optional header 0x10b)"},
      {"short optional header", [](auto& f) { Put16(f, kPe + 20, 100); },
       "truncated in the optional header"},
      {"section table past the end", [](auto& f) { Put16(f, kPe + 6, 0xFFFF); },
       "truncated in the section table"},
      {"section data past the end", [](auto& f) { Put32(f, kSections + 40 + 20, 0xFFFFFF00); },
       "section 1's data lies past the end of the file"},
      {"huge section size", [](auto& f) { Put32(f, kSections + 16, 0xFFFFFFFF); },
       "section 0's data lies past the end of the file"},
      {"many data directories", [](auto& f) { Put32(f, kOptional + 108, 0xFFFFFFFF); }, ""},
      {"function table past its section",
       [](auto& f) { Put32(f, kOptional + 112 + 3 * 8 + 4, 0xFFFFFFF0); }, ""},
      {"debug directory in no section",
       [](auto& f) { Put32(f, kOptional + 112 + 6 * 8, 0x90000000); }, ""},
  };
  // Each case damages a fresh copy, so one fault never hides another.
  for (const Case& c : cases) {
    std::vector<uint8_t> file = SampleImage();
    c.damage(file);
    PeImage image;
    std::string error;
    const bool parsed = PeImage::Parse(file, &image, &error);
    // The image should parse exactly when no error text is expected.
    EXPECT_EQ(parsed, std::string(c.error).empty()) << c.what << ": " << error;
    if (!parsed) {
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
  // What the damaged tables held is left out.
  std::vector<uint8_t> file = SampleImage();
  // Both tables damaged at once: the image parses, but it has no functions and no CodeView record.
  Put32(file, kOptional + 112 + 3 * 8 + 4, 0xFFFFFFF0);
  Put32(file, kOptional + 112 + 6 * 8, 0x90000000);
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(file, &image, &error));
  RuntimeFunction function;
  EXPECT_FALSE(image.FindFunction(PeBuilder::kTextRva, &function));
  EXPECT_TRUE(image.codeview().empty());
}

}  // namespace
}  // namespace orvanta_crash
