// ByteStreamWriter: the sink a serializer encodes one message into.
//
// Fixed-size numbers are written with WriteBytes as their little-endian
// bytes. Alignment is relative to the start of the message.
#ifndef CLIENT_WRAPPER_BYTE_STREAM_WRITER_H_
#define CLIENT_WRAPPER_BYTE_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>

namespace lattice {

class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* data, size_t length) = 0;
  // Appends zero bytes up to the next multiple of `alignment`.
  virtual void PadToAlignment(uint8_t alignment) = 0;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BYTE_STREAM_WRITER_H_
