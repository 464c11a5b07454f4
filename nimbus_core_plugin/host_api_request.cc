/*
 * Gives the bridge channels their shared plumbing. Every channel is built over one codec, and
 * handlers read their arguments through accessors that throw with the protocol's fixed texts.
 * HandleRequest catches those throws, and anything the api raises, and answers with a [text,
 * "Error", null] envelope. Operations report their outcome through result functions that send
 * either a [code, message, details] envelope or a one-element success list.
 */
#include "nimbus_core_plugin/host_api_request.h"

#include <exception>
#include <stdexcept>

#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

namespace nimbus_core_windows {

using lattice::EncodableList;
using lattice::EncodableValue;

// Returns a reference, so every channel uses the codec obtained for the serializer's single
// instance.
const lattice::StandardMessageCodec& BridgeCodec() {
  return lattice::StandardMessageCodec::ForSerializer(&RelayInternalCodecSerializer::Instance());
}

// For example, name "a.b" with suffix "x" gives "a.b.x", and an empty suffix keeps "a.b".
std::string ChannelName(const std::string& name, const std::string& suffix) {
  return suffix.empty() ? name : name + "." + suffix;
}

void SetChannelHandler(lattice::BinaryMessenger* messenger, const std::string& name,
                       lattice::ValueHandler handler) {
  lattice::MessageChannel(messenger, name, &BridgeCodec()).SetHandler(std::move(handler));
}

EncodableValue WrapErrorText(const std::string& text) {
  return EncodableValue(
      EncodableList{EncodableValue(text), EncodableValue(std::string("Error")), EncodableValue()});
}

EncodableValue WrapLatticeError(const LatticeError& error) {
  return EncodableValue(
      EncodableList{EncodableValue(error.code), EncodableValue(error.message), error.details});
}

const EncodableList& RequestArguments(const EncodableValue& message) {
  return ArgumentAs<EncodableList>(message);
}

const EncodableValue& RequestArgument(const EncodableList& arguments, size_t index) {
  // The explicit check fixes the text, whatever message a standard library's at() would use.
  if (index >= arguments.size()) throw std::out_of_range("invalid vector subscript");
  return arguments[index];
}

void HandleRequest(const lattice::ValueReply& reply, const std::function<void()>& handle) {
  try {
    handle();
  } catch (const std::exception& e) {
    reply(WrapErrorText(e.what()));
  } catch (...) {
    reply(WrapErrorText("Unknown exception"));
  }
}

std::function<void(std::optional<LatticeError>)> ReplyWithoutValue(
    const lattice::ValueReply& reply) {
  return [reply](std::optional<LatticeError> error) {
    if (error) {
      reply(WrapLatticeError(*error));
    } else {
      // Success is the one-element list [null], which cannot be taken for the three-element error
      // envelope.
      reply(EncodableValue(EncodableList{EncodableValue()}));
    }
  };
}

}  // namespace nimbus_core_windows
