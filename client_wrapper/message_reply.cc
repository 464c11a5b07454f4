#include "client_wrapper/message_reply.h"

#include <iostream>

namespace lattice {

MessengerReference ReferenceMessenger(LatticeDesktopMessengerRef messenger) {
  return MessengerReference(LatticeDesktopMessengerAddRef(messenger),
                            [](LatticeDesktopMessengerRef referenced) {
                              if (referenced != nullptr) {
                                LatticeDesktopMessengerRelease(referenced);
                              }
                            });
}

namespace {

// Sends the answer of *response_handle under the messenger's lock and clears
// the handle, unless the engine is gone or the handle is cleared already.
// Returns false for the latter.
bool SendOnce(LatticeDesktopMessengerRef messenger,
              const LatticeDesktopMessageResponseHandle** response_handle, const uint8_t* data,
              size_t size) {
  bool first = true;
  LatticeDesktopMessengerLockToken token = LatticeDesktopMessengerLock(messenger);
  if (!LatticeDesktopMessengerIsAvailable(messenger)) {
    // The engine is gone; nobody is waiting for this answer any more.
  } else if (*response_handle == nullptr) {
    first = false;
  } else {
    // The embedding interface takes the handle over with this call.
    LatticeDesktopMessengerSendResponse(messenger, *response_handle, data, size);
    *response_handle = nullptr;
  }
  if (token != nullptr) {
    LatticeDesktopMessengerUnlock(messenger);
  }
  return first;
}

}  // namespace

void MessageReply::Answer(const uint8_t* data, size_t size) { Answer(data, size, true); }

void MessageReply::AnswerIfUnanswered() { Answer(nullptr, 0, false); }

void MessageReply::Answer(const uint8_t* data, size_t size, bool report_duplicate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!SendOnce(messenger_.get(), &response_handle_, data, size) && report_duplicate) {
    std::cerr << "Error: Response can be set only once. Ignoring duplicate response." << std::endl;
  }
}

void AnswerWithoutReplyState(LatticeDesktopMessengerRef messenger,
                             const LatticeDesktopMessageResponseHandle* response_handle) {
  SendOnce(messenger, &response_handle, nullptr, 0);
}

RawReply MessageReply::MakeRawReply(std::shared_ptr<MessageReply> reply) {
  return [reply = std::move(reply)](const uint8_t* data, size_t size) {
    reply->Answer(data, size);
  };
}

}  // namespace lattice
