// BinaryMessengerImpl: the BinaryMessenger over one embedding messenger.
//
// Owns the installed handlers, one per channel, in a node-based map: the
// embedding interface is given the address of a channel's entry as user data,
// so entries stay in place while registered. The embedding messenger handle
// is not owned (it belongs to the engine or registrar it came from). Owners
// destroy this object only after the embedding side has stopped delivering
// messages; destruction does not unregister the handlers.
//
// Platform thread only; the handler map takes no lock. Replies to incoming
// messages may be given from any thread (see message_reply.h).
#ifndef CLIENT_WRAPPER_BINARY_MESSENGER_IMPL_H_
#define CLIENT_WRAPPER_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "client_wrapper/binary_messenger.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(LatticeDesktopMessengerRef messenger) : messenger_(messenger) {}
  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            RawReply reply = nullptr) const override;
  void SetHandler(const std::string& channel, RawMessageHandler handler) override;

  LatticeDesktopMessengerRef messenger() const { return messenger_; }

 private:
  LatticeDesktopMessengerRef messenger_;  // not owned
  // Shared so that a handler replaced or removed while it runs lives until
  // it returns.
  std::map<std::string, std::shared_ptr<RawMessageHandler>> handlers_;
};

// The callback given to LatticeDesktopMessengerSetCallback; `user_data` is
// the handler's entry in a BinaryMessengerImpl. Calls the handler with the
// message and a reply that answers it at most once. Nothing leaves it: when
// the handler (or making its reply) throws, one line
// "Exception in the handler of channel <name>: <what>" goes to standard error
// and the message, if still unanswered, is answered with no bytes. Failures
// of a sent message's reply callable are likewise written as one line and
// kept from the embedding interface.
void DispatchIncomingMessage(LatticeDesktopMessengerRef messenger,
                             const LatticeDesktopMessage* message, void* user_data);

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BINARY_MESSENGER_IMPL_H_
