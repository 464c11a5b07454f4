// Request handling shared by the bridge's host API channels: taking typed
// arguments out of a request message, the reply envelopes, and the guard that
// turns every failure into an error reply.
//
// The failure texts are part of the channel protocol; the application matches
// on them. They are produced here on purpose rather than taken from the
// standard library, whose what() texts differ between implementations:
//   argument list too short                 "invalid vector subscript"
//   wrong alternative / message not a list  "bad variant access"
//   custom value of another record type     "Bad any_cast"
#ifndef NIMBUS_CORE_PLUGIN_HOST_API_REQUEST_H_
#define NIMBUS_CORE_PLUGIN_HOST_API_REQUEST_H_

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "client_wrapper/binary_messenger.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/message_channel.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/error_or.h"
#include "nimbus_core_plugin/lattice_error.h"
#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {

// The codec of every bridge channel: the standard codec over the relay
// serializer, one object shared by all channels.
const lattice::StandardMessageCodec& BridgeCodec();

// `name`, followed by "." and the suffix when the suffix is not empty.
std::string ChannelName(const std::string& name, const std::string& suffix);

// Installs `handler` on the channel, or removes the channel's handler when
// `handler` is empty.
void SetChannelHandler(lattice::BinaryMessenger* messenger, const std::string& name,
                       lattice::ValueHandler handler);

// The envelope [text, "Error", null].
lattice::EncodableValue WrapErrorText(const std::string& text);
// The envelope [code, message, details].
lattice::EncodableValue WrapLatticeError(const LatticeError& error);

// std::bad_variant_access / std::bad_any_cast with the protocol's texts.
class BadVariantAccess : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "bad variant access"; }
};
class BadAnyCast : public std::bad_any_cast {
 public:
  const char* what() const noexcept override { return "Bad any_cast"; }
};

// The message as the argument list; throws BadVariantAccess if it is none.
const lattice::EncodableList& RequestArguments(const lattice::EncodableValue& message);

// Element `index` of the argument list; throws std::out_of_range("invalid
// vector subscript") past its end.
const lattice::EncodableValue& RequestArgument(const lattice::EncodableList& arguments,
                                               size_t index);

// The alternative T of an argument; throws BadVariantAccess for another one.
template <typename T>
const T& ArgumentAs(const lattice::EncodableValue& argument) {
  const T* value = std::get_if<T>(&argument);
  if (value == nullptr) throw BadVariantAccess();
  return *value;
}

// The record T held by a custom-value argument; throws BadVariantAccess when
// the argument is no custom value and BadAnyCast when it holds another type.
template <typename T>
const T& ArgumentAsRecord(const lattice::EncodableValue& argument) {
  const T* record = RecordIn<T>(ArgumentAs<lattice::CustomValue>(argument));
  if (record == nullptr) throw BadAnyCast();
  return *record;
}

// Runs `handle`, answering `reply` with an error envelope if it throws. A
// standard exception is answered with its what() text; anything else with
// "Unknown exception". Only a failure to make that envelope itself (memory
// exhausted) leaves: the messenger then writes one line and answers the
// request with no bytes (see DispatchIncomingMessage), so every request is
// still answered once.
void HandleRequest(const lattice::ValueReply& reply, const std::function<void()>& handle);

// The result function of an operation answering a value: an error becomes
// its envelope, a value the one-element list holding it (records as custom
// values).
template <typename T>
std::function<void(ErrorOr<T>)> ReplyWithValue(const lattice::ValueReply& reply) {
  return [reply](ErrorOr<T> result) {
    if (result.has_error()) {
      reply(WrapLatticeError(result.error()));
      return;
    }
    lattice::EncodableValue value;
    if constexpr (std::is_same_v<T, lattice::EncodableList>) {
      value = lattice::EncodableValue(std::move(result).value());
    } else {
      value = lattice::EncodableValue(lattice::CustomValue(std::move(result).value()));
    }
    reply(lattice::EncodableValue(lattice::EncodableList{std::move(value)}));
  };
}

// The result function of an operation without a value: an error becomes its
// envelope, success the list [null].
std::function<void(std::optional<LatticeError>)> ReplyWithoutValue(
    const lattice::ValueReply& reply);

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_HOST_API_REQUEST_H_
