#include "client_wrapper/message_channel.h"

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "client_wrapper/callback_guard.h"

namespace lattice {
namespace {

// What every reply of one message shares: the way back, and how to encode.
struct Answering {
  RawReply raw_reply;
  const MessageCodec<EncodableValue>* codec;
  std::shared_ptr<const std::string> name;

  std::unique_ptr<std::vector<uint8_t>> Encode(const EncodableValue& answer) const {
    std::unique_ptr<std::vector<uint8_t>> bytes;
    RunGuarded("Unable to encode the answer on channel ", *name,
               [&] { bytes = codec->Encode(answer); });
    return bytes;
  }

  void Send(const std::unique_ptr<std::vector<uint8_t>>& bytes) const {
    if (bytes) {
      raw_reply(bytes->data(), bytes->size());
    } else {
      raw_reply(nullptr, 0);
    }
  }
};

ValueReply MakeValueReply(RawReply raw_reply, const MessageCodec<EncodableValue>* codec,
                          std::shared_ptr<const std::string> name) {
  auto answering = std::make_shared<const Answering>(
      Answering{std::move(raw_reply), codec, std::move(name)});
  return ValueReply(
      [answering](const EncodableValue& answer) { answering->Send(answering->Encode(answer)); },
      [answering](EncodableValue&& answer) {
        std::unique_ptr<std::vector<uint8_t>> bytes = answering->Encode(answer);
        {
          // Released before the messenger takes its copy of the bytes, so
          // the answer is held in at most two forms at any time.
          const EncodableValue released = std::move(answer);
        }
        answering->Send(bytes);
      });
}

}  // namespace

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
        handler(std::move(*value), MakeValueReply(std::move(raw_reply), codec, name));
      });
}

}  // namespace lattice
