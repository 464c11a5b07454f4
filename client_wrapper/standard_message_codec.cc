#include "client_wrapper/standard_message_codec.h"

#include <map>
#include <mutex>
#include <typeinfo>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"

namespace lattice {
namespace {

constexpr size_t kExtensionStartCapacity = 256;

}  // namespace

const StandardMessageCodec& StandardMessageCodec::ForSerializer(
    const StandardCodecSerializer* serializer) {
  if (serializer == nullptr) {
    serializer = &StandardCodecSerializer::Instance();
  }
  // Process-wide and never destroyed: channels may use their codec during
  // static destruction. The lock only matters if a plugin registers off the
  // platform thread; it costs nothing on it.
  static auto* codecs =
      new std::map<const StandardCodecSerializer*, std::unique_ptr<StandardMessageCodec>>();
  static auto* codecs_mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*codecs_mutex);
  auto& codec = (*codecs)[serializer];
  if (!codec) {
    codec.reset(new StandardMessageCodec(serializer));
  }
  return *codec;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::Decode(const uint8_t* message,
                                                             size_t message_size) const {
  if (message == nullptr) {
    return std::make_unique<EncodableValue>();
  }
  ByteBufferStreamReader reader(message, message_size);
  return std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::Encode(
    const EncodableValue& value) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  // The standard serializer sizes the buffer itself; extensions write value by
  // value, and most messages fit this without growing.
  if (&typeid(*serializer_) != &typeid(StandardCodecSerializer)) {
    bytes->reserve(kExtensionStartCapacity);
  }
  ByteBufferStreamWriter writer(bytes.get());
  serializer_->WriteValue(value, &writer);
  return bytes;
}

}  // namespace lattice
