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

  // A RawReply sharing this state: all copies of it answer at most once
  // together.
  static RawReply MakeRawReply(std::shared_ptr<MessageReply> reply);

 private:
  MessengerReference messenger_;
  std::mutex mutex_;
  const LatticeDesktopMessageResponseHandle* response_handle_;  // guarded by mutex_
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_MESSAGE_REPLY_H_
