/*
 * Checks that writes land after bytes the vector already held and that padding counts from the
 * vector's start, not from where the writer began.
 */
#include "client_wrapper/byte_buffer_stream_writer.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace lattice {
namespace {

TEST(ByteBufferStreamWriterTest, AppendsAndPadsFromTheStartOfTheVector) {
  std::vector<uint8_t> buffer = {0xaa};  // already holds the start of a message
  ByteBufferStreamWriter writer(&buffer);
  writer.WriteByte(0xbb);
  writer.PadToAlignment(4);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xaa, 0xbb, 0, 0}));
  // Already at 4 bytes, so this appends nothing.
  writer.PadToAlignment(4);
  EXPECT_EQ(buffer.size(), 4u);
  const uint8_t data[] = {1, 2, 3};
  writer.WriteBytes(data, 3);
  writer.WriteBytes(nullptr, 0);
  // Seven bytes are held, so alignment 8 appends one zero.
  writer.PadToAlignment(8);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xaa, 0xbb, 0, 0, 1, 2, 3, 0}));
}

}  // namespace
}  // namespace lattice
