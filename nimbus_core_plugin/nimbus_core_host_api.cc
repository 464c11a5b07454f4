/*
 * Installs the handlers of the three core channels, each turning an incoming message into a call
 * on a NimbusCoreHostApi implementation. initializeApp unpacks and checks [app name, options
 * record]; a null argument is answered at once with an error envelope, without calling the
 * implementation. The other two requests take no arguments. Each implementation answers through a
 * result function from ReplyWithValue, typed by the value it returns, possibly later. GetCodec and
 * WrapError forward to the helpers that NimbusAppHostApi also uses.
 */
#include "nimbus_core_plugin/nimbus_core_host_api.h"

#include "nimbus_core_plugin/host_api_request.h"

namespace nimbus_core_windows {

using lattice::EncodableValue;
using lattice::ValueReply;

void NimbusCoreHostApi::SetUp(lattice::BinaryMessenger* binary_messenger, NimbusCoreHostApi* api,
                              const std::string& message_channel_suffix) {
  const auto name = [&](const char* channel) {
    return ChannelName(channel, message_channel_suffix);
  };
  // Removal clears only the channels named with this suffix; a set installed under another suffix
  // stays.
  if (api == nullptr) {
    SetChannelHandler(binary_messenger, name(kInitializeAppChannel), nullptr);
    SetChannelHandler(binary_messenger, name(kInitializeCoreChannel), nullptr);
    SetChannelHandler(binary_messenger, name(kOptionsFromResourceChannel), nullptr);
    return;
  }

  SetChannelHandler(binary_messenger, name(kInitializeAppChannel),
                    [api](const EncodableValue& message, ValueReply reply) {
                      HandleRequest(reply, [&] {
                        const lattice::EncodableList& arguments = RequestArguments(message);
                        const EncodableValue& app_name_arg = RequestArgument(arguments, 0);
                        // The app name is checked first, so [null, null] is answered with the
                        // app_name_arg error and the request is never read.
                        if (app_name_arg.IsNull()) {
                          reply(WrapError("app_name_arg unexpectedly null."));
                          return;
                        }
                        const std::string& app_name = ArgumentAs<std::string>(app_name_arg);
                        const EncodableValue& request_arg = RequestArgument(arguments, 1);
                        if (request_arg.IsNull()) {
                          reply(WrapError("initialize_app_request_arg unexpectedly null."));
                          return;
                        }
                        // Decoded as a CoreNimbusOptions record; like app_name, it is valid only
                        // during the call.
                        const auto& request = ArgumentAsRecord<CoreNimbusOptions>(request_arg);
                        api->InitializeApp(app_name, request,
                                           ReplyWithValue<CoreInitializeResponse>(reply));
                      });
                    });

  // These two take no arguments: the message is not examined.
  SetChannelHandler(binary_messenger, name(kInitializeCoreChannel),
                    [api](const EncodableValue&, ValueReply reply) {
                      HandleRequest(reply, [&] {
                        // Any message, null included, reaches InitializeCore; its list is sent
                        // nested in the envelope, so two responses arrive as [[r, r]].
                        api->InitializeCore(ReplyWithValue<lattice::EncodableList>(reply));
                      });
                    });
  SetChannelHandler(binary_messenger, name(kOptionsFromResourceChannel),
                    [api](const EncodableValue&, ValueReply reply) {
                      HandleRequest(reply, [&] {
                        api->OptionsFromResource(ReplyWithValue<CoreNimbusOptions>(reply));
                      });
                    });
}

const lattice::StandardMessageCodec& NimbusCoreHostApi::GetCodec() { return BridgeCodec(); }

EncodableValue NimbusCoreHostApi::WrapError(const std::string& error_message) {
  return WrapErrorText(error_message);
}

EncodableValue NimbusCoreHostApi::WrapError(const LatticeError& error) {
  return WrapLatticeError(error);
}

}  // namespace nimbus_core_windows
