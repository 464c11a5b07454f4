/*
 * Builds the Nimbus bridge requests sent at start-up and turns bridge replies into one-line
 * descriptions. NimbusStartupRequests reads --name=value arguments into CoreNimbusOptions and
 * writes the initialize-app message as text in the relay notation. DescribeNimbusReply decodes a
 * reply with the host API codec and matches the envelope's shape: three elements make an error,
 * one element a result. Any other shape, channel or value gives an empty string.
 */
#include "sample_app/nimbus_requests.h"

#include <optional>

#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/nimbus_core_host_api.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "sample_app/message_notation.h"
#include "tools/lattice_codec/relay_notation.h"

namespace sample_app {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableValue;
using nimbus_core_windows::CoreInitializeResponse;
using nimbus_core_windows::CoreNimbusOptions;
using nimbus_core_windows::NimbusCoreHostApi;

// Compared with `sizeof - 1` characters, leaving out the terminating null.
constexpr char kBridgePrefix[] = "dev.lattice.relay.nimbus_core_platform_interface.";
constexpr char kDefaultAppName[] = "__NIMBUS_APP_DEFAULT";

// The value of "--name=value" among the arguments (the last one wins).
std::optional<std::string> Argument(const std::vector<std::string>& arguments,
                                    const std::string& name) {
  // With --app-id=a and --app-id=b the loop keeps overwriting, giving "b"; an argument shorter
  // than the prefix never matches.
  const std::string prefix = "--" + name + "=";
  std::optional<std::string> value;
  for (const std::string& argument : arguments) {
    if (argument.compare(0, prefix.size(), prefix) == 0) value = argument.substr(prefix.size());
  }
  return value;
}

std::string Notation(const EncodableValue& message) {
  // Built once, on the first call.
  static const MessageNotation notation =
      CodecNotation(&nimbus_core_windows::RelayInternalCodecSerializer::Instance(),
                    &lattice_codec::RelayNotation::Instance());
  // The message is encoded with the host API codec and printed back as text.
  return notation.print(*NimbusCoreHostApi::GetCodec().Encode(message));
}

std::string Shown(const std::string& text) { return text.empty() ? "(empty)" : text; }

std::string DescribeApp(const CoreInitializeResponse& response) {
  const CoreNimbusOptions& options = response.options();
  std::string text = response.name() + " (project " + Shown(options.project_id()) + ", app ID " +
                     Shown(options.app_id());
  // Optional fields appear only when set.
  if (!options.messaging_sender_id().empty()) text += ", sender " + options.messaging_sender_id();
  if (options.database_url()) text += ", database " + *options.database_url();
  if (options.storage_bucket()) text += ", bucket " + *options.storage_bucket();
  // Only whether the key is present is shown, never its value.
  return text + ", API key " + (options.api_key().empty() ? "missing" : "set") + ")";
}

const CoreInitializeResponse* AsResponse(const EncodableValue& value) {
  const auto* custom = std::get_if<CustomValue>(&value);
  if (custom == nullptr || !custom->Holds<CoreInitializeResponse>()) return nullptr;
  return &custom->Get<CoreInitializeResponse>();
}

}  // namespace

std::vector<StartupRequest> NimbusStartupRequests(const std::vector<std::string>& arguments) {
  // Missing values of these four become empty strings; the three set below stay absent.
  CoreNimbusOptions options(Argument(arguments, "api-key").value_or(""),
                            Argument(arguments, "app-id").value_or(""),
                            Argument(arguments, "messaging-sender-id").value_or(""),
                            Argument(arguments, "project-id").value_or(""));
  options.set_database_url(Argument(arguments, "database-url"));
  options.set_storage_bucket(Argument(arguments, "storage-bucket"));
  options.set_tracking_id(Argument(arguments, "tracking-id"));
  // The core channel is asked twice, with the default app's initialisation between the two
  // requests.
  return {
      {NimbusCoreHostApi::kInitializeCoreChannel, "null"},
      {NimbusCoreHostApi::kInitializeAppChannel,
       Notation(EncodableList{EncodableValue(kDefaultAppName), CustomValue(options)})},
      {NimbusCoreHostApi::kInitializeCoreChannel, "null"},
  };
}

std::string DescribeNimbusReply(const std::string& channel, const Bytes& reply) {
  if (channel.compare(0, sizeof(kBridgePrefix) - 1, kBridgePrefix) != 0 || reply.empty()) {
    return "";
  }
  std::unique_ptr<EncodableValue> value =
      NimbusCoreHostApi::GetCodec().Decode(reply.data(), reply.size());
  const auto* envelope = value ? std::get_if<EncodableList>(value.get()) : nullptr;
  if (envelope == nullptr) return "";
  // Three elements read as code, message and a third that is not shown.
  if (envelope->size() == 3) {
    const auto* code = std::get_if<std::string>(&(*envelope)[0]);
    const auto* message = std::get_if<std::string>(&(*envelope)[1]);
    if (code == nullptr || message == nullptr) return "";
    return "error " + *code + ": " + *message;
  }
  if (envelope->size() != 1) return "";
  const EncodableValue& result = (*envelope)[0];
  // A null result reads as "done".
  if (std::holds_alternative<std::monostate>(result)) return "done";
  if (const CoreInitializeResponse* response = AsResponse(result)) {
    return "app " + DescribeApp(*response) + " ready";
  }
  if (const auto* list = std::get_if<EncodableList>(&result)) {
    if (list->empty()) return "no Nimbus apps yet";
    std::string text =
        list->size() == 1 ? "1 Nimbus app: " : std::to_string(list->size()) + " Nimbus apps: ";
    for (size_t i = 0; i < list->size(); ++i) {
      const CoreInitializeResponse* response = AsResponse((*list)[i]);
      // One entry that is not an app response empties the whole description.
      if (response == nullptr) return "";
      text += (i == 0 ? "" : "; ") + DescribeApp(*response);
    }
    return text;
  }
  return "";
}

std::string ShortChannelName(const std::string& channel) {
  // Channels without the prefix are returned unchanged.
  if (channel.compare(0, sizeof(kBridgePrefix) - 1, kBridgePrefix) == 0) {
    return channel.substr(sizeof(kBridgePrefix) - 1);
  }
  return channel;
}

}  // namespace sample_app
