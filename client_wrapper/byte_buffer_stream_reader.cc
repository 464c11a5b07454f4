/*
 * Reads a caller-owned buffer in place through one position counter. Each read first checks the
 * failed flag and how many bytes remain; a read that would pass the end calls Fail, which sets the
 * flag and prints only the first time.
 */
#include "client_wrapper/byte_buffer_stream_reader.h"

#include <cstring>
#include <iostream>

namespace lattice {

uint8_t ByteBufferStreamReader::ReadByte() {
  if (failed_ || position_ >= size_) {
    Fail();
    return 0;
  }
  return bytes_[position_++];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* destination, size_t length) {
  // An empty read never fails, even after SkipToAlignment has moved the position past the end.
  if (length == 0 && !failed_) {
    return;
  }
  if (failed_ || length > BytesRemaining()) {
    Fail();
    return;
  }
  std::memcpy(destination, bytes_ + position_, length);
  position_ += length;
}

void ByteBufferStreamReader::SkipToAlignment(uint8_t alignment) {
  if (alignment == 0) {
    return;
  }
  size_t misalignment = position_ % alignment;
  if (misalignment != 0) {
    position_ += alignment - misalignment;
  }
}

size_t ByteBufferStreamReader::BytesRemaining() const {
  if (failed_ || position_ >= size_) {
    return 0;
  }
  return size_ - position_;
}

void ByteBufferStreamReader::Fail() {
  if (failed_) {
    return;
  }
  failed_ = true;
  std::cerr << "Invalid read in StandardCodecByteStreamReader" << std::endl;
}

}  // namespace lattice
