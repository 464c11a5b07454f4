#include "client_wrapper/message_channel.h"

#include <iostream>
#include <utility>

namespace lattice {

void MessageChannel::SetHandler(ValueHandler handler) const {
  if (!handler) {
    messenger_->SetHandler(name_, nullptr);
    return;
  }
  messenger_->SetHandler(
      name_, [handler = std::move(handler), codec = codec_, name = name_](
                 const uint8_t* message, size_t message_size, RawReply raw_reply) {
        std::unique_ptr<EncodableValue> value = codec->Decode(message, message_size);
        if (!value) {
          std::cerr << "Unable to decode message on channel " << name << std::endl;
          raw_reply(nullptr, 0);
          return;
        }
        ValueReply reply = [raw_reply = std::move(raw_reply), codec](const EncodableValue& answer) {
          std::unique_ptr<std::vector<uint8_t>> bytes = codec->Encode(answer);
          raw_reply(bytes->data(), bytes->size());
        };
        handler(*value, std::move(reply));
      });
}

}  // namespace lattice
