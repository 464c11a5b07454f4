// MessageChannel: a named channel whose messages are EncodableValues.
//
// A short-lived tool: it holds the messenger and the codec without owning
// them, and what SetHandler installs keeps its own copies of the name, the
// codec pointer and the handler, so the channel object may be destroyed right
// after SetHandler. The messenger must outlive the channel; the codec must
// outlive the installed handler (ForSerializer codecs live forever).
//
// Large values: the handler owns the decoded message and may move it on
// (into a store, or back as the answer) instead of copying it. An answer
// handed over as an rvalue is released as soon as it is encoded, before its
// bytes go to the messenger, so the answer is never held both decoded and
// encoded while the messenger takes its copy:
//
//   channel.SetHandler([](EncodableValue message, const ValueReply& reply) {
//     reply(std::move(message));
//   });
#ifndef CLIENT_WRAPPER_MESSAGE_CHANNEL_H_
#define CLIENT_WRAPPER_MESSAGE_CHANNEL_H_

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "client_wrapper/binary_messenger.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/message_codec.h"

namespace lattice {

// Answers one message with a value; answers at most once (see RawReply).
// Copyable; copies answer the same message. Made from any callable that
// takes `const EncodableValue&`; the channel's own replies also take an
// rvalue answer and release it before the bytes leave (see above).
class ValueReply {
 public:
  using Answer = std::function<void(const EncodableValue& answer)>;
  using Give = std::function<void(EncodableValue&& answer)>;

  ValueReply() = default;
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, ValueReply> &&
                                        std::is_invocable_v<Callable&, const EncodableValue&>>>
  ValueReply(Callable answer) : answer_(std::move(answer)) {}  // NOLINT: implicit by design
  // `give` takes the answer over; empty: `answer` is used for both forms.
  ValueReply(Answer answer, Give give) : answer_(std::move(answer)), give_(std::move(give)) {}

  void operator()(const EncodableValue& answer) const { answer_(answer); }
  void operator()(EncodableValue&& answer) const {
    if (give_) {
      give_(std::move(answer));
    } else {
      answer_(answer);
    }
  }
  explicit operator bool() const { return static_cast<bool>(answer_); }

 private:
  Answer answer_;
  Give give_;
};

// Handles one decoded message, which it owns; `reply` answers it. A handler
// that takes `const EncodableValue&` works as well.
using ValueHandler = std::function<void(EncodableValue message, ValueReply reply)>;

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
