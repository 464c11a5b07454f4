/*
 * Tests the NimbusCoreHostApi channels end to end over the fixture's fake messenger. The tests
 * cover argument unpacking for initializeApp, argument-free dispatch of the other two requests,
 * the exact bytes of each answer and refusal of a second answer. They also cover channel suffixes,
 * handler removal and the codec shared with NimbusAppHostApi. Expected answers are built by
 * joining fixed byte runs with Concat, reusing kAbcdBytes for the nested options record.
 */
#include "nimbus_core_plugin/nimbus_core_host_api.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbus_core_plugin/host_api_testing.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using testing_support::Bytes;
using testing_support::Encode;
using testing_support::HostApiChannelsTest;
using testing_support::OneAnswer;
using testing_support::TestCoreApi;

using NimbusCoreHostApiTest = HostApiChannelsTest;

const std::string kChannels[] = {NimbusCoreHostApi::kInitializeAppChannel,
                                 NimbusCoreHostApi::kInitializeCoreChannel,
                                 NimbusCoreHostApi::kOptionsFromResourceChannel};

// Joins the parts in the given order into one byte vector; an empty list gives an empty vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// CoreNimbusOptions a, b, c, d without optionals, as an encoded value.
const Bytes kAbcdBytes = {0x81, 0x0C, 0x0F, 0x07, 0x01, 0x61, 0x07, 0x01, 0x62,
                          0x07, 0x01, 0x63, 0x07, 0x01, 0x64, 0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0};

TEST_F(NimbusCoreHostApiTest, InitializeAppPassesTypedArgumentsAndWrapsTheResponse) {
  CoreNimbusOptions request("key", "app", "sender", "project");
  // The tracking ID is set to an empty string, and the request the api receives must still compare
  // equal to this one.
  request.set_tracking_id("");
  Handle handle = Deliver(NimbusCoreHostApi::kInitializeAppChannel,
                          EncodableList{EncodableValue("beta-app"), CustomValue(request)});

  ASSERT_EQ(core_api_.calls.size(), 1u);
  EXPECT_EQ(core_api_.calls[0].operation, "InitializeApp");
  EXPECT_EQ(core_api_.calls[0].app_name, "beta-app");
  EXPECT_EQ(core_api_.calls[0].request, request);
  EXPECT_TRUE(Answers(handle).empty());  // the api has not answered yet

  // The test api answers now; the expected bytes embed kAbcdBytes for the response's options.
  core_api_.initialize_app(CoreInitializeResponse("n", CoreNimbusOptions("a", "b", "c", "d"), {}));
  // [response] with the response's own bytes fixed by the peer format.
  Bytes expected =
      Concat({{0x0C, 0x01, 0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E}, kAbcdBytes, {0x00, 0x0D, 0x00}});
  EXPECT_EQ(Answers(handle), OneAnswer(expected));
}

TEST_F(NimbusCoreHostApiTest, ArgumentlessRequestsIgnoreTheMessage) {
  // Null, a string and an empty list: none of them changes which operations are called.
  for (const EncodableValue& message :
       {EncodableValue(), EncodableValue("anything"), EncodableValue(EncodableList{})}) {
    core_api_.calls.clear();
    Handle core = Deliver(NimbusCoreHostApi::kInitializeCoreChannel, message);
    Handle options = Deliver(NimbusCoreHostApi::kOptionsFromResourceChannel, message);
    // Both channels are called in delivery order, one call each.
    ASSERT_EQ(core_api_.calls.size(), 2u);
    EXPECT_EQ(core_api_.calls[0].operation, "InitializeCore");
    EXPECT_EQ(core_api_.calls[1].operation, "OptionsFromResource");

    CoreInitializeResponse response("n", CoreNimbusOptions("a", "b", "c", "d"), {});
    // A two-element list answers InitializeCore; the expected bytes repeat one response's bytes
    // twice.
    core_api_.initialize_core(EncodableList{CustomValue(response), CustomValue(response)});
    core_api_.options_from_resource(CoreNimbusOptions("a", "b", "c", "d"));

    // [[response, response]]: the list of responses is nested in the envelope.
    Bytes response_bytes =
        Concat({{0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E}, kAbcdBytes, {0x00, 0x0D, 0x00}});
    EXPECT_EQ(Answers(core),
              OneAnswer(Concat({{0x0C, 0x01, 0x0C, 0x02}, response_bytes, response_bytes})));
    EXPECT_EQ(Answers(options), OneAnswer(Concat({{0x0C, 0x01}, kAbcdBytes})));
  }
}

// With no apps the answer still holds a list, just an empty one.
TEST_F(NimbusCoreHostApiTest, InitializeCoreWithNoAppsAnswersAnEmptyList) {
  Handle handle = Deliver(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  core_api_.initialize_core(EncodableList{});
  EXPECT_EQ(Answers(handle), OneAnswer(Bytes{0x0C, 0x01, 0x0C, 0x00}));
}

TEST_F(NimbusCoreHostApiTest, ALaterSecondAnswerIsRefused) {
  Handle handle = Deliver(NimbusCoreHostApi::kOptionsFromResourceChannel, EncodableValue());
  // The first answer is an error; the second attempt below writes a line to stderr and is dropped,
  // so only the error envelope is ever sent.
  core_api_.options_from_resource(LatticeError("unavailable"));
  testing::internal::CaptureStderr();
  core_api_.options_from_resource(CoreNimbusOptions("a", "b", "c", "d"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Response can be set only once. Ignoring duplicate response.\n");
  // The expected bytes come from encoding WrapError's own envelope, so this checks the error path
  // rather than a fixed byte layout.
  EXPECT_EQ(Answers(handle),
            OneAnswer(Encode(NimbusCoreHostApi::WrapError(LatticeError("unavailable")))));
}

TEST(NimbusCoreHostApiSetUpTest, SuffixIsAppendedAfterAPointAndNoApiRemovesTheHandlers) {
  lattice_fake::FakeMessenger fake;
  lattice::BinaryMessengerImpl messenger(fake.ref());
  TestCoreApi api;

  NimbusCoreHostApi::SetUp(&messenger, &api, "beta");
  for (const std::string& channel : kChannels) {
    EXPECT_TRUE(fake.HasCallback(channel + ".beta")) << channel;
    EXPECT_FALSE(fake.HasCallback(channel)) << channel;
  }
  // Only the suffixed name reaches the api here; the call count stays 1 through the rest of the
  // test.
  fake.Deliver(std::string(NimbusCoreHostApi::kInitializeCoreChannel) + ".beta", Bytes{0x00});
  EXPECT_EQ(api.calls.size(), 1u);

  // An empty suffix installs the bare names beside the ".beta" set.
  NimbusCoreHostApi::SetUp(&messenger, &api, "");
  for (const std::string& channel : kChannels) EXPECT_TRUE(fake.HasCallback(channel)) << channel;

  NimbusCoreHostApi::SetUp(&messenger, nullptr, "");
  for (const std::string& channel : kChannels) {
    EXPECT_FALSE(fake.HasCallback(channel)) << channel;
    // Delivery to a removed channel returns null and does not call the api.
    EXPECT_EQ(fake.Deliver(channel, Bytes{0x00}), nullptr) << channel;
  }
  // The suffixed set is independent and still installed.
  EXPECT_TRUE(fake.HasCallback(std::string(NimbusCoreHostApi::kInitializeAppChannel) + ".beta"));
  EXPECT_EQ(api.calls.size(), 1u);
}

TEST(NimbusCoreHostApiSetUpTest, AllChannelsShareTheRelayCodec) {
  const lattice::StandardMessageCodec& codec =
      lattice::StandardMessageCodec::ForSerializer(&RelayInternalCodecSerializer::Instance());
  // Compared by address: both APIs must hand out the one codec object built over the relay
  // serializer.
  EXPECT_EQ(&NimbusCoreHostApi::GetCodec(), &codec);
  EXPECT_EQ(&NimbusAppHostApi::GetCodec(), &codec);
  EXPECT_EQ(&codec.serializer(), &RelayInternalCodecSerializer::Instance());
}

}  // namespace
}  // namespace nimbus_core_windows
