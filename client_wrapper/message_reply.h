// MessageReply: the answer-once state of one incoming message.
//
// Holds a reference on the embedding messenger (taken by its creator with
// LatticeDesktopMessengerAddRef and shared, so the messenger stays valid while
// any reply exists; the last holder releases it) and the message's response
// handle, which is cleared by the first answer. Answer may be called from any
// thread: it runs under the embedding messenger's lock and its own mutex.
//
// A late answer, after the engine stopped (messenger unavailable), is dropped
// silently; a second answer writes
// "Error: Response can be set only once. Ignoring duplicate response."
//
// The response handle is guarded by the reply's own mutex. The messenger lock
// is taken around it as well, but may hand back no token, in which case
// nothing else serialises concurrent answers.
#ifndef CLIENT_WRAPPER_MESSAGE_REPLY_H_
#define CLIENT_WRAPPER_MESSAGE_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "client_wrapper/binary_messenger.h"
#include "embedding/lattice_windows.h"

namespace lattice {

// A shared reference on an embedding messenger; the last copy releases it.
using MessengerReference = std::shared_ptr<struct LatticeDesktopMessenger>;

// Takes one reference on `messenger`.
MessengerReference ReferenceMessenger(LatticeDesktopMessengerRef messenger);

class MessageReply {
 public:
  MessageReply(MessengerReference messenger,
               const LatticeDesktopMessageResponseHandle* response_handle)
      : messenger_(std::move(messenger)), response_handle_(response_handle) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;

  void Answer(const uint8_t* data, size_t size);
  // Answers with no bytes, unless the message has been answered already (then
  // silently nothing). For a handler that failed.
  void AnswerIfUnanswered();

  // A RawReply sharing this state: all copies of it answer at most once
  // together.
  static RawReply MakeRawReply(std::shared_ptr<MessageReply> reply);

 private:
  void Answer(const uint8_t* data, size_t size, bool report_duplicate);

  MessengerReference messenger_;
  std::mutex mutex_;
  const LatticeDesktopMessageResponseHandle* response_handle_;  // guarded by mutex_
};

// Answers the message of `response_handle` with no bytes, as a reply would,
// for a message whose reply state could not even be made.
void AnswerWithoutReplyState(LatticeDesktopMessengerRef messenger,
                             const LatticeDesktopMessageResponseHandle* response_handle);

}  // namespace lattice

#endif  // CLIENT_WRAPPER_MESSAGE_REPLY_H_
