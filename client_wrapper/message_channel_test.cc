#include "client_wrapper/message_channel.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/standard_message_codec.h"
#include "embedding/fake/fake_messenger.h"

namespace lattice {
namespace {

using Bytes = std::vector<uint8_t>;
using lattice_fake::FakeMessenger;

// A codec that cannot decode anything.
class RefusingCodec : public MessageCodec<EncodableValue> {
 public:
  std::unique_ptr<EncodableValue> Decode(const uint8_t*, size_t) const override { return nullptr; }
  std::unique_ptr<std::vector<uint8_t>> Encode(const EncodableValue&) const override {
    return std::make_unique<std::vector<uint8_t>>();
  }
};

class MessageChannelTest : public testing::Test {
 protected:
  Bytes Encoded(const EncodableValue& value) { return *codec_.Encode(value); }

  FakeMessenger fake_;
  BinaryMessengerImpl messenger_{fake_.ref()};
  const StandardMessageCodec& codec_ = StandardMessageCodec::ForSerializer();
};

TEST_F(MessageChannelTest, DecodesHandsOverAndEncodesTheAnswer) {
  EncodableValue received;
  {
    // The channel object is a short-lived tool; its handler outlives it.
    MessageChannel channel(&messenger_, "dev.example.echo", &codec_);
    channel.SetHandler([&received](const EncodableValue& message, ValueReply reply) {
      received = message;
      reply(EncodableValue(EncodableList{EncodableValue("ok"), message}));
    });
  }
  const EncodableValue message(EncodableList{EncodableValue(int32_t{42})});
  fake_.Deliver("dev.example.echo", Encoded(message));

  EXPECT_EQ(received, message);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].data, Encoded(EncodableValue(EncodableList{EncodableValue("ok"), message})));
}

TEST_F(MessageChannelTest, UndecodableMessageGetsAnEmptyAnswer) {
  RefusingCodec refusing;
  bool called = false;
  MessageChannel(&messenger_, "dev.example.strict", &refusing)
      .SetHandler([&called](const EncodableValue&, ValueReply) { called = true; });
  testing::internal::CaptureStderr();
  fake_.Deliver("dev.example.strict", {0x01});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to decode message on channel dev.example.strict\n");
  EXPECT_FALSE(called);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0].null_data);
  EXPECT_TRUE(responses[0].data.empty());
}

TEST_F(MessageChannelTest, EmptyHandlerRemovesTheChannel) {
  MessageChannel channel(&messenger_, "dev.example.gone", &codec_);
  channel.SetHandler([](const EncodableValue&, ValueReply) {});
  EXPECT_TRUE(fake_.HasCallback("dev.example.gone"));
  channel.SetHandler(nullptr);
  EXPECT_FALSE(fake_.HasCallback("dev.example.gone"));
}

}  // namespace
}  // namespace lattice
