/*
 * Appends bytes to the caller's vector and pads with zeros counted from the vector's start: with 5
 * bytes held, alignment 4 appends 3 zeros.
 */
#include "client_wrapper/byte_buffer_stream_writer.h"

namespace lattice {

void ByteBufferStreamWriter::WriteBytes(const uint8_t* data, size_t length) {
  if (length > 0) {
    buffer_->insert(buffer_->end(), data, data + length);
  }
}

void ByteBufferStreamWriter::PadToAlignment(uint8_t alignment) {
  if (alignment == 0) {
    return;
  }
  size_t misalignment = buffer_->size() % alignment;
  if (misalignment != 0) {
    buffer_->insert(buffer_->end(), alignment - misalignment, 0);
  }
}

}  // namespace lattice
