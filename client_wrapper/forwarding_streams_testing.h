// Streams that only forward to the library's own buffer streams. With them
// the standard serializer cannot take its direct path for its own buffers
// and goes through the virtual operations instead: tests and the fuzzer
// compare the two paths with them.
#ifndef CLIENT_WRAPPER_FORWARDING_STREAMS_TESTING_H_
#define CLIENT_WRAPPER_FORWARDING_STREAMS_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"

namespace lattice {

class ForwardingReader : public ByteStreamReader {
 public:
  ForwardingReader(const uint8_t* bytes, size_t size) : inner_(bytes, size) {}
  uint8_t ReadByte() override { return inner_.ReadByte(); }
  void ReadBytes(uint8_t* destination, size_t length) override {
    inner_.ReadBytes(destination, length);
  }
  void SkipToAlignment(uint8_t alignment) override { inner_.SkipToAlignment(alignment); }
  size_t BytesRemaining() const override { return inner_.BytesRemaining(); }
  bool Failed() const override { return inner_.Failed(); }
  void Abandon() override { inner_.Abandon(); }
  size_t position() const { return inner_.position(); }

 private:
  ByteBufferStreamReader inner_;
};

class ForwardingWriter : public ByteStreamWriter {
 public:
  explicit ForwardingWriter(std::vector<uint8_t>* bytes) : inner_(bytes) {}
  void WriteByte(uint8_t byte) override { inner_.WriteByte(byte); }
  void WriteBytes(const uint8_t* data, size_t length) override { inner_.WriteBytes(data, length); }
  void PadToAlignment(uint8_t alignment) override { inner_.PadToAlignment(alignment); }

 private:
  ByteBufferStreamWriter inner_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_FORWARDING_STREAMS_TESTING_H_
