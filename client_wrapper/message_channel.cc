#include "client_wrapper/message_channel.h"

#include <iostream>
#include <memory>
#include <utility>

#include "client_wrapper/callback_guard.h"

namespace lattice {

void MessageChannel::SetHandler(ValueHandler handler) const {
  if (!handler) {
    messenger_->SetHandler(name_, nullptr);
    return;
  }
  // Shared with every reply, which may outlive the handler.
  auto name = std::make_shared<const std::string>(name_);
  messenger_->SetHandler(
      name_, [handler = std::move(handler), codec = codec_, name](
                 const uint8_t* message, size_t message_size, RawReply raw_reply) {
        std::unique_ptr<EncodableValue> value;
        const bool decoded = RunGuarded("Unable to decode message on channel ", *name,
                                        [&] { value = codec->Decode(message, message_size); });
        if (!value) {
          if (decoded) {
            std::cerr << "Unable to decode message on channel " << *name << std::endl;
          }
          raw_reply(nullptr, 0);
          return;
        }
        ValueReply reply = [raw_reply = std::move(raw_reply), codec,
                            name](const EncodableValue& answer) {
          std::unique_ptr<std::vector<uint8_t>> bytes;
          RunGuarded("Unable to encode the answer on channel ", *name,
                     [&] { bytes = codec->Encode(answer); });
          if (bytes) {
            raw_reply(bytes->data(), bytes->size());
          } else {
            raw_reply(nullptr, 0);
          }
        };
        handler(*value, std::move(reply));
      });
}

}  // namespace lattice
