// StandardMessageCodec: the MessageCodec of EncodableValue over a
// StandardCodecSerializer (the default one or an extension).
//
// One codec exists per serializer: ForSerializer creates it on first request
// and returns the same object afterwards; codecs live until process exit and
// are shared by every channel that uses them. A codec holds only a pointer to
// its serializer (not owned; serializers outlive their codecs), so Encode and
// Decode may run on any thread.
#ifndef CLIENT_WRAPPER_STANDARD_MESSAGE_CODEC_H_
#define CLIENT_WRAPPER_STANDARD_MESSAGE_CODEC_H_

#include <memory>
#include <vector>

#include "client_wrapper/encodable_value.h"
#include "client_wrapper/message_codec.h"
#include "client_wrapper/standard_codec_serializer.h"

namespace lattice {

class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The codec of `serializer`; null means the default serializer.
  static const StandardMessageCodec& ForSerializer(
      const StandardCodecSerializer* serializer = nullptr);

  StandardMessageCodec(const StandardMessageCodec&) = delete;
  StandardMessageCodec& operator=(const StandardMessageCodec&) = delete;

  // Reads the first value of the message (later bytes are ignored). A null
  // pointer decodes to null; this codec always returns a value.
  std::unique_ptr<EncodableValue> Decode(const uint8_t* message,
                                         size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> Encode(const EncodableValue& value) const override;

  const StandardCodecSerializer& serializer() const { return *serializer_; }

 private:
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer)
      : serializer_(serializer) {}

  const StandardCodecSerializer* serializer_;  // not owned
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_STANDARD_MESSAGE_CODEC_H_
