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

void MessageReply::Answer(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  LatticeDesktopMessengerRef messenger = messenger_.get();
  LatticeDesktopMessengerLockToken token = LatticeDesktopMessengerLock(messenger);
  if (!LatticeDesktopMessengerIsAvailable(messenger)) {
    // The engine is gone; nobody is waiting for this answer any more.
  } else if (response_handle_ == nullptr) {
    std::cerr << "Error: Response can be set only once. Ignoring duplicate response."
              << std::endl;
  } else {
    // The embedding interface takes the handle over with this call.
    LatticeDesktopMessengerSendResponse(messenger, response_handle_, data, size);
    response_handle_ = nullptr;
  }
  if (token != nullptr) {
    LatticeDesktopMessengerUnlock(messenger);
  }
}

RawReply MessageReply::MakeRawReply(std::shared_ptr<MessageReply> reply) {
  return [reply = std::move(reply)](const uint8_t* data, size_t size) {
    reply->Answer(data, size);
  };
}

}  // namespace lattice
