/*
 * Checks that the echo handler is installed exactly when both options appear as separate
 * arguments, and that its answers match the requests byte for byte. Each check wraps a fake
 * messenger in BinaryMessengerImpl, so an installed handler shows up as a callback on the fake,
 * and delivered messages leave their replies in the fake's responses.
 */
#include "runner/bench_echo_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_message_codec.h"
#include "embedding/fake/fake_messenger.h"

namespace {

using lattice::EncodableValue;

std::vector<uint8_t> Encode(const EncodableValue& value) {
  return *lattice::StandardMessageCodec::ForSerializer().Encode(value);
}

TEST(BenchEchoChannelTest, InstalledOnlyForTheChannelBenchmarkWithASize) {
  struct Case {
    std::vector<std::string> arguments;
    bool installed;
  };
  // Options joined with "=" must not match, while extra arguments around the two options, in any
  // order, must not stop the match.
  const Case cases[] = {
      {{}, false},
      {{"--bench-channel", "10"}, false},
      {{"--bytes", "1024"}, false},
      {{"--replay", "f", "--exit-when-done"}, false},
      {{"--bench-channel=10", "--bytes=1024"}, false},
      {{"--bench-channel", "10", "--bytes", "1024"}, true},
      {{"--bytes", "5", "x", "--bench-channel", "2", "--exit-when-done"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // A fresh fake for each case, so a callback from an earlier case cannot be counted.
    lattice_fake::FakeMessenger fake;
    lattice::BinaryMessengerImpl messenger(fake.ref());
    EXPECT_EQ(InstallBenchEchoChannelIfAsked(c.arguments, &messenger), c.installed);
    EXPECT_EQ(fake.HasCallback(kBenchEchoChannel), c.installed);
    EXPECT_EQ(WantsBenchEchoChannel(c.arguments), c.installed);
  }
}

TEST(BenchEchoChannelTest, AnswersEveryMessageWithTheValueItGot) {
  lattice_fake::FakeMessenger fake;
  lattice::BinaryMessengerImpl messenger(fake.ref());
  ASSERT_TRUE(InstallBenchEchoChannelIfAsked({"--bench-channel", "1", "--bytes", "3"},
                                             &messenger));
  // A 300000-byte payload of varying bytes, so a truncated or reordered answer would differ from
  // the request.
  std::vector<uint8_t> large(300000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // Covers small, large and empty byte lists and a mixed list, each encoded with the same codec
  // the handler uses.
  const std::vector<std::vector<uint8_t>> messages = {
      Encode(EncodableValue(std::vector<uint8_t>{1, 2, 3})),
      Encode(EncodableValue(large)),
      Encode(EncodableValue(std::vector<uint8_t>{})),
      Encode(EncodableValue(lattice::EncodableList{EncodableValue("a"), EncodableValue(2.5)})),
  };
  for (const std::vector<uint8_t>& message : messages) {
    ASSERT_NE(fake.Deliver(kBenchEchoChannel, message), nullptr);
  }
  const auto responses = fake.responses();
  ASSERT_EQ(responses.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // The handler gives back the decoded value unchanged and the same codec encodes it again, so
    // the reply bytes must equal the request bytes.
    EXPECT_TRUE(responses[i].data == messages[i]) << "message " << i;
  }
}

}  // namespace
