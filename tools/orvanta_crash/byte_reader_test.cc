#include "tools/orvanta_crash/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvanta_crash {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianOnlyInsideTheView) {
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const ByteView view(bytes);
  uint64_t u64 = 0;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  EXPECT_TRUE(view.Read(1, &u64));
  EXPECT_EQ(u64, 0x0908070605040302u);
  EXPECT_TRUE(view.Read(5, &u32));
  EXPECT_EQ(u32, 0x09080706u);
  EXPECT_TRUE(view.Read(0, &u16));
  EXPECT_EQ(u16, 0x0201u);

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_FALSE(view.Read(2, &u64));  // one byte short
  EXPECT_FALSE(view.Read(9, &u16));
  // Offsets that would wrap around when added to the size.
  EXPECT_FALSE(view.Read(kMax, &u16));
  EXPECT_FALSE(view.Read(kMax - 1, &u32));
  ByteView part;
  EXPECT_FALSE(view.Sub(1, kMax, &part));
  EXPECT_FALSE(view.Sub(kMax, 2, &part));
  EXPECT_TRUE(view.Sub(9, 0, &part));
  EXPECT_TRUE(part.empty());
  ASSERT_TRUE(view.Sub(7, 2, &part));
  EXPECT_TRUE(part.Read(0, &u16));
  EXPECT_EQ(u16, 0x0908u);
  EXPECT_FALSE(part.Read(1, &u16));  // the part ends where it says
}

TEST(ByteReaderTest, AFailedReadStaysFailedAndYieldsZero) {
  const std::vector<uint8_t> bytes = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  LeReader reader(ByteView(bytes), 0);
  EXPECT_EQ(reader.U16(), 0xBBAAu);
  EXPECT_EQ(reader.U32(), 0u);  // 3 bytes left
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.U8(), 0u);  // would fit, but the reader has failed
  EXPECT_FALSE(reader.ok());

  LeReader skipping(ByteView(bytes), 0);
  skipping.Skip(4);
  EXPECT_EQ(skipping.U8(), 0xEEu);
  skipping.Skip(1);
  EXPECT_FALSE(skipping.ok());
}

TEST(ByteReaderTest, Utf16BecomesUtf8) {
  struct Case {
    std::vector<uint8_t> utf16le;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {{'a', 0, '.', 0, 'd', 0}, "a.d"},
      {{0xE9, 0x00}, "\xC3\xA9"},                      // é
      {{0xAC, 0x20}, "\xE2\x82\xAC"},                  // €
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {{0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},         // a lone high surrogate
      {{0x00, 0xDE}, "\xEF\xBF\xBD"},                  // a lone low surrogate
      {{0x3D, 0xD8}, "\xEF\xBF\xBD"},                  // cut after a high surrogate
      {{'a', 0, 'b'}, "a"},                            // an odd byte is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16LeToUtf8(ByteView(c.utf16le)), c.utf8) << c.utf8;
  }
}

}  // namespace
}  // namespace orvanta_crash
