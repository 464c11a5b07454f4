// MessageCodec: turns one message's bytes into a value and back. Channels
// hold a codec without owning it.
#ifndef CLIENT_WRAPPER_MESSAGE_CODEC_H_
#define CLIENT_WRAPPER_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lattice {

template <typename T>
class MessageCodec {
 public:
  virtual ~MessageCodec() = default;

  // The decoded value, or nothing if the bytes do not hold one.
  virtual std::unique_ptr<T> Decode(const uint8_t* message, size_t message_size) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> Encode(const T& value) const = 0;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_MESSAGE_CODEC_H_
