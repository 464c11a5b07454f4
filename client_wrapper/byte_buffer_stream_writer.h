// ByteBufferStreamWriter: a ByteStreamWriter that appends to a caller-owned
// byte vector (not owned; it must outlive the writer). Alignment is counted
// from the start of that vector.
#ifndef CLIENT_WRAPPER_BYTE_BUFFER_STREAM_WRITER_H_
#define CLIENT_WRAPPER_BYTE_BUFFER_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_wrapper/byte_stream_writer.h"

namespace lattice {

namespace internal {
class BufferSink;
}  // namespace internal

class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }
  void WriteBytes(const uint8_t* data, size_t length) override;
  void PadToAlignment(uint8_t alignment) override;

 private:
  // The standard serializer's direct path appends to this buffer itself.
  friend class internal::BufferSink;

  std::vector<uint8_t>* buffer_;  // not owned
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BYTE_BUFFER_STREAM_WRITER_H_
