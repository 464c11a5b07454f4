// ByteStreamReader: the source a serializer decodes one message from.
//
// Fixed-size numbers are read with ReadBytes into a zero-initialised number
// and are little-endian on the wire. Alignment is relative to the start of
// the message, never to memory addresses.
//
// A reader fails at most once per message: the first read past the end
// reports the failure, and from then on the rest of the message counts as
// gone (reads yield zero bytes and copy nothing, silently). The three
// operations after SkipToAlignment let a serializer bound what it allocates
// and stop filling collections once that has happened.
//
// A reader also carries the standard serializer's progress through the
// message (how deep the value being read is nested, how much room the lists
// being read have reserved): that state belongs to the message, not to the
// serializer or the thread, so a decode nested in another on the same thread
// (with its own reader) neither disturbs the outer one nor inherits from it.
// Only the serializer touches it. Not thread-safe; one reader, one message.
#ifndef CLIENT_WRAPPER_BYTE_STREAM_READER_H_
#define CLIENT_WRAPPER_BYTE_STREAM_READER_H_

#include <cstddef>
#include <cstdint>

namespace lattice {

class StandardCodecSerializer;

namespace internal {

// How far the decode of one message has come.
struct DecodeProgress {
  int depth = 0;                 // ReadValue calls under way
  size_t reserved_elements = 0;  // list elements with room reserved, not yet begun
};

}  // namespace internal

class ByteStreamReader {
 public:
  virtual ~ByteStreamReader() = default;

  // One byte, or 0 when the message has no more.
  virtual uint8_t ReadByte() = 0;
  // Copies `length` bytes to `destination`, or nothing at all if fewer remain.
  virtual void ReadBytes(uint8_t* destination, size_t length) = 0;
  // Advances to the next multiple of `alignment` counted from the message start.
  virtual void SkipToAlignment(uint8_t alignment) = 0;

  // Bytes left to read; 0 once the reader has failed.
  virtual size_t BytesRemaining() const = 0;
  // True once a read went past the end or the rest was abandoned.
  virtual bool Failed() const = 0;
  // Gives up on the rest of the message without reporting a read failure
  // (the caller has reported its own reason).
  virtual void Abandon() = 0;

 private:
  friend class StandardCodecSerializer;

  internal::DecodeProgress progress_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BYTE_STREAM_READER_H_
