// BinaryMessenger: sends raw message bytes on named channels and routes
// incoming bytes to one handler per channel.
//
// A handler receives the message and a RawReply that answers it at most once;
// the reply may be called later and from any thread. Send and SetHandler
// belong to the thread that owns the messenger (the platform thread).
#ifndef CLIENT_WRAPPER_BINARY_MESSENGER_H_
#define CLIENT_WRAPPER_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lattice {

// Receives answer bytes (may be null) and their size.
using RawReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Handles one incoming message; `reply` answers it.
using RawMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, RawReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends without waiting. A non-empty `reply` is called once with the answer,
  // or never if the send is refused.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    RawReply reply = nullptr) const = 0;

  // Installs, replaces (destroying the earlier one) or, with an empty
  // handler, removes the handler of `channel`.
  virtual void SetHandler(const std::string& channel, RawMessageHandler handler) = 0;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_BINARY_MESSENGER_H_
