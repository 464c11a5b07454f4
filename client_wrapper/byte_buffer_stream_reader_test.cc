#include "client_wrapper/byte_buffer_stream_reader.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace lattice {
namespace {

TEST(ByteBufferStreamReaderTest, ReadsInOrderAndAlignsFromTheBufferStart) {
  // Start the buffer at an odd address: alignment must not depend on it.
  std::vector<uint8_t> storage = {0xee, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteBufferStreamReader reader(storage.data() + 1, storage.size() - 1);
  EXPECT_EQ(reader.ReadByte(), 1);
  reader.SkipToAlignment(4);
  EXPECT_EQ(reader.position(), 4u);
  uint8_t out[3] = {};
  reader.ReadBytes(out, 3);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[2], 7);
  reader.SkipToAlignment(8);  // from 7 to 8
  EXPECT_EQ(reader.position(), 8u);
  EXPECT_EQ(reader.BytesRemaining(), 1u);
  reader.SkipToAlignment(8);
  EXPECT_EQ(reader.position(), 8u);
  EXPECT_FALSE(reader.Failed());
}

TEST(ByteBufferStreamReaderTest, FirstReadPastTheEndFailsOnceAndCopiesNothing) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(reader.ReadByte(), 1);

  testing::internal::CaptureStderr();
  uint8_t out[4] = {9, 9, 9, 9};
  reader.ReadBytes(out, 4);
  EXPECT_EQ(out[0], 9);  // untouched
  EXPECT_TRUE(reader.Failed());
  EXPECT_EQ(reader.BytesRemaining(), 0u);
  // The rest of the message is gone: the bytes that were there are not
  // handed out any more, and nothing else is reported.
  EXPECT_EQ(reader.ReadByte(), 0);
  reader.ReadBytes(out, 1);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid read in StandardCodecByteStreamReader\n");
}

TEST(ByteBufferStreamReaderTest, EmptyReadNeverFails) {
  const std::vector<uint8_t> bytes = {9, 0};
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  reader.ReadByte();
  reader.ReadByte();
  reader.SkipToAlignment(4);  // past the end, as after an empty typed list
  testing::internal::CaptureStderr();
  reader.ReadBytes(nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(reader.Failed());
}

TEST(ByteBufferStreamReaderTest, AbandonEndsTheMessageSilently) {
  const std::vector<uint8_t> bytes = {1, 2};
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  testing::internal::CaptureStderr();
  reader.Abandon();
  EXPECT_EQ(reader.ReadByte(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(reader.Failed());
}

}  // namespace
}  // namespace lattice
