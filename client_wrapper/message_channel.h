// MessageChannel: a named channel whose messages are EncodableValues.
//
// A short-lived tool: it holds the messenger and the codec without owning
// them, and what SetHandler installs keeps its own copies of the name, the
// codec pointer and the handler, so the channel object may be destroyed right
// after SetHandler. The messenger must outlive the channel; the codec must
// outlive the installed handler (ForSerializer codecs live forever).
#ifndef CLIENT_WRAPPER_MESSAGE_CHANNEL_H_
#define CLIENT_WRAPPER_MESSAGE_CHANNEL_H_

#include <functional>
#include <string>

#include "client_wrapper/binary_messenger.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/message_codec.h"

namespace lattice {

// Answers one message with a value; answers at most once (see RawReply).
using ValueReply = std::function<void(const EncodableValue& reply)>;

// Handles one decoded message; `reply` answers it.
using ValueHandler = std::function<void(const EncodableValue& message, ValueReply reply)>;

class MessageChannel {
 public:
  MessageChannel(BinaryMessenger* messenger, std::string name,
                 const MessageCodec<EncodableValue>* codec)
      : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

  // Installs, replaces or (with an empty handler) removes the handler. A
  // message the codec cannot decode is answered with no bytes after the line
  // "Unable to decode message on channel <name>" on standard error (followed
  // by ": <what>" when decoding threw). An answer the codec cannot encode
  // (it threw, e.g. out of memory) is sent as no bytes after one line
  // "Unable to encode the answer on channel <name>: <what>"; the ValueReply
  // does not throw for it. What the value handler itself throws goes on to
  // the messenger (see DispatchIncomingMessage).
  void SetHandler(ValueHandler handler) const;

  const std::string& name() const { return name_; }

 private:
  BinaryMessenger* messenger_;                   // not owned
  std::string name_;
  const MessageCodec<EncodableValue>* codec_;  // not owned
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_MESSAGE_CHANNEL_H_
