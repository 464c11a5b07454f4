/*
 * Installs the handlers of the three per-app channels, each turning an incoming message into a
 * call on a NimbusAppHostApi implementation. The two setters share one handler body,
 * SetterHandler, which unpacks [app name, enabled] through SetterArguments; Delete reads only the
 * app name. A null argument is answered at once with an error envelope, and the implementation is
 * not called. Otherwise the implementation's result function answers, possibly later.
 */
#include "nimbus_core_plugin/nimbus_app_host_api.h"

#include "nimbus_core_plugin/host_api_request.h"

namespace nimbus_core_windows {

using lattice::EncodableList;
using lattice::EncodableValue;
using lattice::ValueReply;

namespace {

// Unpacks [app name, enabled] for the two setters; answers the reply itself
// and returns false when an argument is null.
bool SetterArguments(const EncodableValue& message, const ValueReply& reply,
                     const std::string** app_name, bool* enabled) {
  // Arguments are checked in order, so for [null, null] the reply names app_name_arg and
  // enabled_arg is never read.
  const EncodableList& arguments = RequestArguments(message);
  const EncodableValue& app_name_arg = RequestArgument(arguments, 0);
  if (app_name_arg.IsNull()) {
    reply(WrapErrorText("app_name_arg unexpectedly null."));
    return false;
  }
  *app_name = &ArgumentAs<std::string>(app_name_arg);
  const EncodableValue& enabled_arg = RequestArgument(arguments, 1);
  if (enabled_arg.IsNull()) {
    reply(WrapErrorText("enabled_arg unexpectedly null."));
    return false;
  }
  *enabled = ArgumentAs<bool>(enabled_arg);
  return true;
}

using Setter = void (NimbusAppHostApi::*)(const std::string&, bool,
                                          std::function<void(std::optional<LatticeError>)>);

// One handler body serves both setters: the member pointer is called through `api`, so the
// implementation's override runs, and the pointer is not owned.
lattice::ValueHandler SetterHandler(NimbusAppHostApi* api, Setter setter) {
  return [api, setter](const EncodableValue& message, ValueReply reply) {
    HandleRequest(reply, [&] {
      const std::string* app_name = nullptr;
      bool enabled = false;
      // SetterArguments has already answered on failure; returning here keeps each request
      // answered exactly once.
      if (!SetterArguments(message, reply, &app_name, &enabled)) return;
      (api->*setter)(*app_name, enabled, ReplyWithoutValue(reply));
    });
  };
}

}  // namespace

void NimbusAppHostApi::SetUp(lattice::BinaryMessenger* binary_messenger, NimbusAppHostApi* api,
                             const std::string& message_channel_suffix) {
  // With suffix "beta" a channel becomes its name plus ".beta"; an empty suffix leaves the name
  // unchanged, as the tests check.
  const auto name = [&](const char* channel) {
    return ChannelName(channel, message_channel_suffix);
  };
  // Removal uses the same suffixed names, so it clears only the set installed with this suffix.
  if (api == nullptr) {
    SetChannelHandler(binary_messenger, name(kSetAutomaticDataCollectionEnabledChannel), nullptr);
    SetChannelHandler(binary_messenger, name(kSetAutomaticResourceManagementEnabledChannel),
                      nullptr);
    SetChannelHandler(binary_messenger, name(kDeleteChannel), nullptr);
    return;
  }

  SetChannelHandler(binary_messenger, name(kSetAutomaticDataCollectionEnabledChannel),
                    SetterHandler(api, &NimbusAppHostApi::SetAutomaticDataCollectionEnabled));
  SetChannelHandler(binary_messenger, name(kSetAutomaticResourceManagementEnabledChannel),
                    SetterHandler(api, &NimbusAppHostApi::SetAutomaticResourceManagementEnabled));
  SetChannelHandler(binary_messenger, name(kDeleteChannel),
                    [api](const EncodableValue& message, ValueReply reply) {
                      HandleRequest(reply, [&] {
                        const EncodableList& arguments = RequestArguments(message);
                        const EncodableValue& app_name_arg = RequestArgument(arguments, 0);
                        if (app_name_arg.IsNull()) {
                          reply(WrapErrorText("app_name_arg unexpectedly null."));
                          return;
                        }
                        // Arguments past the first are not examined, so [name, 7] still deletes
                        // name.
                        api->Delete(ArgumentAs<std::string>(app_name_arg),
                                    ReplyWithoutValue(reply));
                      });
                    });
}

const lattice::StandardMessageCodec& NimbusAppHostApi::GetCodec() { return BridgeCodec(); }

EncodableValue NimbusAppHostApi::WrapError(const std::string& error_message) {
  return WrapErrorText(error_message);
}

EncodableValue NimbusAppHostApi::WrapError(const LatticeError& error) {
  return WrapLatticeError(error);
}

}  // namespace nimbus_core_windows
