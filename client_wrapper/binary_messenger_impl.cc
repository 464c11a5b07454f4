#include "client_wrapper/binary_messenger_impl.h"

#include <utility>

#include "client_wrapper/callback_guard.h"
#include "client_wrapper/message_reply.h"

namespace lattice {
namespace {

// Called by the embedding interface, from C, with the answer to a sent
// message.
void ForwardReply(const uint8_t* data, size_t data_size, void* user_data) {
  std::unique_ptr<RawReply> reply(static_cast<RawReply*>(user_data));
  RunGuarded("Exception in the reply to a sent message", {}, [&] { (*reply)(data, data_size); });
}

}  // namespace

void BinaryMessengerImpl::Send(const std::string& channel, const uint8_t* message,
                               size_t message_size, RawReply reply) const {
  if (!reply) {
    LatticeDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
    return;
  }
  auto holder = std::make_unique<RawReply>(std::move(reply));
  if (LatticeDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size,
                                           ForwardReply, holder.get())) {
    // The embedding interface calls ForwardReply exactly once, which frees it.
    holder.release();
  }
}

void BinaryMessengerImpl::SetHandler(const std::string& channel, RawMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    LatticeDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    return;
  }
  auto& entry = handlers_[channel];
  entry = std::make_shared<RawMessageHandler>(std::move(handler));
  LatticeDesktopMessengerSetCallback(messenger_, channel.c_str(), DispatchIncomingMessage,
                                     &entry);
}

void DispatchIncomingMessage(LatticeDesktopMessengerRef messenger,
                             const LatticeDesktopMessage* message, void* user_data) {
  // Called from C: a failure is reported, and the message answered with no
  // bytes unless the handler answered it before failing.
  std::shared_ptr<MessageReply> reply;
  try {
    // Keep the handler alive for the call even if it replaces or removes
    // itself meanwhile.
    std::shared_ptr<RawMessageHandler> handler =
        *static_cast<std::shared_ptr<RawMessageHandler>*>(user_data);
    reply = std::make_shared<MessageReply>(ReferenceMessenger(messenger), message->response_handle);
    (*handler)(message->message, message->message_size, MessageReply::MakeRawReply(reply));
  } catch (...) {
    ReportCaughtException("Exception in the handler of channel ",
                          message->channel != nullptr ? message->channel : "");
    try {
      if (reply) {
        reply->AnswerIfUnanswered();
      } else {
        AnswerWithoutReplyState(messenger, message->response_handle);
      }
    } catch (...) {
      // Only the reply's mutex can fail here; the message stays unanswered.
    }
  }
}

}  // namespace lattice
