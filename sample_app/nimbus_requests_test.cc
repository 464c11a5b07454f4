/*
 * Checks the Nimbus start-up requests and the reply descriptions. The request list built from
 * entry-point arguments is parsed back through the relay notation and the bridge's codec to
 * recover the options it sends. DescribeNimbusReply is fed envelopes encoded with that same codec.
 * Table-driven cases cover the accepted and ignored argument forms, each reply shape that is
 * described, and the shapes left empty so that the notation prints them instead.
 */
#include "sample_app/nimbus_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbus_core_plugin/core_initialize_response.h"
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
using ::testing::HasSubstr;
using ::testing::Not;

// The notation the application itself uses, so request text parses into the bytes the bridge would
// get and records such as CoreNimbusOptions can be read.
MessageNotation RelayNotation() {
  return CodecNotation(&nimbus_core_windows::RelayInternalCodecSerializer::Instance(),
                       &lattice_codec::RelayNotation::Instance());
}

// The options the initializeApp request of the start-up sends.
CoreNimbusOptions SentOptions(const std::vector<StartupRequest>& requests) {
  Bytes bytes;
  std::string error;
  // Index 1 is the initializeApp request, in the order the first test checks; at() throws rather
  // than reading past a shorter list.
  EXPECT_TRUE(RelayNotation().parse(requests.at(1).message, &bytes, &error)) << error;
  auto message = NimbusCoreHostApi::GetCodec().Decode(bytes.data(), bytes.size());
  // The request is an argument list holding the app name and then the options record as a custom
  // value; std::get throws if the decoded message has another shape.
  const EncodableList& arguments = std::get<EncodableList>(*message);
  EXPECT_EQ(arguments.at(0), EncodableValue("__NIMBUS_APP_DEFAULT"));
  return std::get<CustomValue>(arguments.at(1)).Get<CoreNimbusOptions>();
}

TEST(NimbusRequestsTest, InitializesTheCoreThenTheDefaultAppThenListsTheApps) {
  const std::vector<StartupRequest> requests = NimbusStartupRequests({});
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].channel, NimbusCoreHostApi::kInitializeCoreChannel);
  EXPECT_EQ(requests[1].channel, NimbusCoreHostApi::kInitializeAppChannel);
  EXPECT_EQ(requests[2].channel, NimbusCoreHostApi::kInitializeCoreChannel);
}

TEST(NimbusRequestsTest, DefaultAppOptionsComeFromTheArguments) {
  CoreNimbusOptions full("key", "1:2:windows:3", "sender", "project");
  full.set_database_url("https://db.example");
  full.set_storage_bucket("bucket");
  full.set_tracking_id("UA-1");
  // Options whose database URL was set to the empty string, which the last case expects from
  // --database-url=.
  CoreNimbusOptions empty_url("", "", "", "");
  empty_url.set_database_url("");
  // Flags are read as name=value. The last repeat wins and only the first '=' splits. A bare flag,
  // one without the dashes, or one with a longer name is ignored, and so is an unrelated flag such
  // as --exit-when-done.
  const struct {
    std::vector<std::string> arguments;
    CoreNimbusOptions expected;
  } cases[] = {
      {{}, CoreNimbusOptions("", "", "", "")},
      {{"--project-id=project", "--api-key=key", "--app-id=1:2:windows:3",
        "--messaging-sender-id=sender", "--database-url=https://db.example",
        "--storage-bucket=bucket", "--tracking-id=UA-1", "--exit-when-done"},
       full},
      {{"--api-key=first", "--api-key=k=v"}, CoreNimbusOptions("k=v", "", "", "")},
      {{"--api-key", "api-key=x", "--api-keys=y"}, CoreNimbusOptions("", "", "", "")},
      {{"--database-url="}, empty_url},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SentOptions(NimbusStartupRequests(c.arguments)), c.expected)
        << ::testing::PrintToString(c.arguments);
  }
}

// Encodes a reply envelope with the bridge's codec; the tests rely on the encoding succeeding.
Bytes Reply(const EncodableList& envelope) {
  return *NimbusCoreHostApi::GetCodec().Encode(EncodableValue(envelope));
}

TEST(NimbusRequestsTest, RepliesAreDescribedInWordsWithoutTheApiKey) {
  CoreNimbusOptions options("secret-key", "1:2:windows:3", "sender", "project");
  options.set_database_url("https://db.example");
  const CoreInitializeResponse response("__NIMBUS_APP_DEFAULT", options, {});
  // The two-app case shows that an empty sender and database are left out, an empty app ID is
  // written as (empty), and the key itself is only reported as set.
  const std::string app_text =
      "__NIMBUS_APP_DEFAULT (project project, app ID 1:2:windows:3, sender sender, database "
      "https://db.example, API key set)";
  const std::string app_channel = NimbusCoreHostApi::kInitializeAppChannel;
  const std::string core_channel = NimbusCoreHostApi::kInitializeCoreChannel;
  // A one-element envelope is a success and a three-element one (code, message, details) is an
  // error. A channel outside the bridge, empty bytes, a two-element list or a list of non-records
  // all give an empty string.
  const struct {
    std::string channel;
    Bytes reply;
    std::string expected;
  } cases[] = {
      {app_channel, Reply({CustomValue(response)}), "app " + app_text + " ready"},
      {core_channel, Reply({EncodableValue(EncodableList{})}), "no Nimbus apps yet"},
      {core_channel,
       Reply({EncodableValue(EncodableList{
           CustomValue(CoreInitializeResponse("b", CoreNimbusOptions("k", "", "", "p"), {})),
           CustomValue(response)})}),
       "2 Nimbus apps: b (project p, app ID (empty), API key set); " + app_text},
      {core_channel, Reply({EncodableValue(EncodableList{CustomValue(response)})}),
       "1 Nimbus app: " + app_text},
      {app_channel,
       Reply({EncodableValue("missing-required-options"), EncodableValue("no key"),
              EncodableValue()}),
       "error missing-required-options: no key"},
      {NimbusCoreHostApi::kOptionsFromResourceChannel, Reply({EncodableValue()}), "done"},
      // Not the bridge's, or not one of its envelopes: left to the notation.
      {"orvanta/other", Reply({CustomValue(response)}), ""},
      {core_channel, Bytes(), ""},
      {core_channel, Reply({EncodableValue(1), EncodableValue(2)}), ""},
      {core_channel, Reply({EncodableValue(EncodableList{EncodableValue(3)})}), ""},
  };
  for (const auto& c : cases) {
    const std::string text = DescribeNimbusReply(c.channel, c.reply);
    EXPECT_EQ(text, c.expected);
    // Every description, the empty ones included, must leave out the key's value.
    EXPECT_THAT(text, Not(HasSubstr("secret-key")));
  }
}

TEST(NimbusRequestsTest, BridgeChannelsAreShownWithoutTheirCommonPrefix) {
  EXPECT_EQ(ShortChannelName(NimbusCoreHostApi::kInitializeAppChannel),
            "NimbusCoreHostApi.initializeApp");
  EXPECT_EQ(ShortChannelName("orvanta/sample/echo"), "orvanta/sample/echo");
}

}  // namespace
}  // namespace sample_app
