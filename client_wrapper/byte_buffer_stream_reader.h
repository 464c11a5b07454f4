// ByteBufferStreamReader: a ByteStreamReader over a caller-owned buffer.
//
// The buffer is not copied and must outlive the reader. State: the read
// position (starts at 0, may pass the end after SkipToAlignment) and whether
// the reader has failed. The first read past the end writes
// "Invalid read in StandardCodecByteStreamReader" to standard error; after
// that every read yields zeros and copies nothing, without another line.
// Not thread-safe; one reader decodes one message.
#ifndef CLIENT_WRAPPER_BYTE_BUFFER_STREAM_READER_H_
#define CLIENT_WRAPPER_BYTE_BUFFER_STREAM_READER_H_

#include <cstddef>
#include <cstdint>

#include "client_wrapper/byte_stream_reader.h"

namespace lattice {

namespace internal {
class BufferSource;
}  // namespace internal

class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override;
  void ReadBytes(uint8_t* destination, size_t length) override;
  void SkipToAlignment(uint8_t alignment) override;
  size_t BytesRemaining() const override;
  bool Failed() const override { return failed_; }
  void Abandon() override { failed_ = true; }

  size_t position() const { return position_; }

 private:
  // The standard serializer's direct path reads this buffer in place.
  friend class internal::BufferSource;

  void Fail();

  const uint8_t* bytes_;  // not owned
  size_t size_;
  size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BYTE_BUFFER_STREAM_READER_H_
