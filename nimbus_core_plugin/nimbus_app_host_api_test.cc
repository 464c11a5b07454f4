/*
 * Drives each NimbusAppHostApi channel through a fake messenger and checks which operation a
 * message reaches, with which arguments. It also checks the bytes of the answer once the test
 * implementation calls its result function. A second test installs the handlers under a suffix,
 * then removes them, and checks that removed channels no longer reach the implementation.
 */
#include "nimbus_core_plugin/nimbus_app_host_api.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbus_core_plugin/host_api_testing.h"

namespace nimbus_core_windows {
namespace {

using lattice::EncodableList;
using lattice::EncodableValue;
using testing_support::Bytes;
using testing_support::HostApiChannelsTest;
using testing_support::OneAnswer;
using testing_support::TestAppApi;

using NimbusAppHostApiTest = HostApiChannelsTest;

const std::string kChannels[] = {NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
                                 NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
                                 NimbusAppHostApi::kDeleteChannel};

TEST_F(NimbusAppHostApiTest, RequestsReachTheirOperationAndSuccessIsAnsweredWithNull) {
  struct Case {
    std::string channel;
    EncodableList arguments;
    const char* operation;
    std::optional<bool> enabled;
  };
  const Case cases[] = {
      {kChannels[0],
       {EncodableValue("one"), EncodableValue(true)},
       "SetAutomaticDataCollectionEnabled",
       true},
      {kChannels[0],
       {EncodableValue("one"), EncodableValue(false)},
       "SetAutomaticDataCollectionEnabled",
       false},
      {kChannels[1],
       {EncodableValue("one"), EncodableValue(true)},
       "SetAutomaticResourceManagementEnabled",
       true},
      {kChannels[2], {EncodableValue("one")}, "Delete", std::nullopt},
      // Extra arguments are not examined.
      {kChannels[2], {EncodableValue("one"), EncodableValue(int32_t{7})}, "Delete", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Cleared for each case, so the size check counts only this case's call.
    app_api_.calls.clear();
    Handle handle = Deliver(c.channel, c.arguments);
    ASSERT_EQ(app_api_.calls.size(), 1u);
    EXPECT_EQ(app_api_.calls[0].operation, c.operation);
    EXPECT_EQ(app_api_.calls[0].app_name, "one");
    EXPECT_EQ(app_api_.calls[0].enabled, c.enabled);

    // Answering with no error produces exactly one answer, with the same bytes for every
    // operation.
    app_api_.last_result(std::nullopt);
    EXPECT_EQ(Answers(handle), OneAnswer(Bytes{0x0C, 0x01, 0x00}));
  }
  // Requests on the app channels never reach the fixture's core implementation.
  EXPECT_TRUE(core_api_.calls.empty());
}

TEST(NimbusAppHostApiSetUpTest, SuffixIsAppendedAfterAPointAndNoApiRemovesTheHandlers) {
  lattice_fake::FakeMessenger fake;
  lattice::BinaryMessengerImpl messenger(fake.ref());
  TestAppApi api;

  NimbusAppHostApi::SetUp(&messenger, &api, "beta");
  for (const std::string& channel : kChannels) {
    EXPECT_TRUE(fake.HasCallback(channel + ".beta")) << channel;
    EXPECT_FALSE(fake.HasCallback(channel)) << channel;
  }

  // Installs the bare set and removes it again; the ".beta" handlers installed above are left in
  // place.
  NimbusAppHostApi::SetUp(&messenger, &api);
  NimbusAppHostApi::SetUp(&messenger, nullptr);
  for (const std::string& channel : kChannels) {
    EXPECT_FALSE(fake.HasCallback(channel)) << channel;
    // Delivery to a removed channel returns null, and the api records no call from it.
    EXPECT_EQ(fake.Deliver(channel, Bytes{0x0C, 0x01, 0x07, 0x01, 0x61}), nullptr) << channel;
  }
  EXPECT_TRUE(api.calls.empty());
}

}  // namespace
}  // namespace nimbus_core_windows
