/*
 * Tests MessageChannel over the fake messenger. The cases cover handing a decoded message to the
 * handler and encoding its answer, and sending empty answers for undecodable messages or codec
 * failures. They also cover removing the handler by passing an empty one, and that each failure
 * gives one error line and one answer. The last channel case checks that a large answer given back
 * by move is not held decoded and encoded at once. Codecs that return nothing or throw bad_alloc
 * drive the failure cases.
 */
#include "client_wrapper/message_channel.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/standard_message_codec.h"
#include "embedding/fake/fake_messenger.h"

namespace lattice {
namespace {

using Bytes = std::vector<uint8_t>;
using lattice_fake::FakeMessenger;

// A codec that cannot decode anything.
class RefusingCodec : public MessageCodec<EncodableValue> {
 public:
  // Returning nullptr without throwing takes the path where decoding ran but produced no value, so
  // the error line has no ": <what>" suffix.
  std::unique_ptr<EncodableValue> Decode(const uint8_t*, size_t) const override { return nullptr; }
  std::unique_ptr<std::vector<uint8_t>> Encode(const EncodableValue&) const override {
    return std::make_unique<std::vector<uint8_t>>();
  }
};

// The standard codec, except that decoding or encoding runs out of memory.
class FailingCodec : public MessageCodec<EncodableValue> {
 public:
  FailingCodec(bool decode_fails, bool encode_fails)
      : decode_fails_(decode_fails), encode_fails_(encode_fails) {}
  // Throwing here exercises the guarded decode path: the error line carries the exception text and
  // the handler is never called.
  std::unique_ptr<EncodableValue> Decode(const uint8_t* message, size_t size) const override {
    if (decode_fails_) throw std::bad_alloc();
    return StandardMessageCodec::ForSerializer().Decode(message, size);
  }
  std::unique_ptr<std::vector<uint8_t>> Encode(const EncodableValue& value) const override {
    if (encode_fails_) throw std::bad_alloc();
    return StandardMessageCodec::ForSerializer().Encode(value);
  }

 private:
  bool decode_fails_;
  bool encode_fails_;
};

class MessageChannelTest : public testing::Test {
 protected:
  // Uses the same standard codec as the channel, so tests can compare raw response bytes with
  // expected encodings.
  Bytes Encoded(const EncodableValue& value) { return *codec_.Encode(value); }

  FakeMessenger fake_;
  BinaryMessengerImpl messenger_{fake_.ref()};
  // ForSerializer's codec lives forever, so it outlives every handler installed in these tests.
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
  // Delivered after the channel object is gone, which shows the installed handler keeps its own
  // name and codec.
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
  // An undecodable message is answered with raw_reply(nullptr, 0), so the fake sees a null pointer
  // as well as no bytes.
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

// A codec or handler failure never leaves the channel's handler: one line
// names the channel, and the message gets exactly one answer, empty unless
// the handler answered before it failed.
TEST_F(MessageChannelTest, FailuresAreReportedOnceAndTheMessageIsAnsweredOnce) {
  struct Case {
    const char* name;
    bool decode_fails;
    bool encode_fails;
    bool handler_throws;
    bool handler_called;
  };
  // Expected error lines are one per codec failure plus one if the handler throws. For example,
  // the last case expects two lines and a single null answer, since the failed encode already sent
  // the empty answer.
  const Case cases[] = {
      {"decoding runs out of memory", true, false, false, false},
      {"encoding the answer runs out of memory", false, true, false, true},
      {"the handler throws after answering", false, false, true, true},
      {"encoding fails and then the handler throws", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake and messenger per case, so responses and handlers do not carry over between
    // cases.
    FakeMessenger fake;
    BinaryMessengerImpl messenger(fake.ref());
    FailingCodec codec(c.decode_fails, c.encode_fails);
    bool called = false;
    bool reply_returned = false;
    MessageChannel(&messenger, "dev.example.fragile", &codec)
        .SetHandler([&](const EncodableValue&, ValueReply reply) {
          called = true;
          reply(EncodableValue(true));
          reply_returned = true;
          if (c.handler_throws) throw std::runtime_error("handler failed");
        });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(fake.Deliver("dev.example.fragile", Encoded(EncodableValue())));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(called, c.handler_called);
    // An encode failure is caught inside the reply, so reply_returned is true whenever the handler
    // ran.
    EXPECT_EQ(reply_returned, c.handler_called) << "a failed answer does not throw at the handler";
    const size_t lines = std::count(errors.begin(), errors.end(), '\n');
    EXPECT_EQ(lines, (c.decode_fails || c.encode_fails ? 1u : 0u) + (c.handler_throws ? 1u : 0u))
        << errors;
    EXPECT_NE(errors.find("dev.example.fragile"), std::string::npos) << errors;
    const auto responses = fake.responses();
    // Exactly one response in every case, even when the handler throws after its reply already
    // went out.
    ASSERT_EQ(responses.size(), 1u);
    if (c.decode_fails || c.encode_fails) {
      EXPECT_TRUE(responses[0].null_data);
    } else {
      EXPECT_EQ(responses[0].data, Encoded(EncodableValue(true)));
    }
  }
}

// Keeps the handler a channel installs, so a test can call it directly.
class HandlerKeeper : public BinaryMessenger {
 public:
  // Sending is not needed here; only the installed handler is used.
  void Send(const std::string&, const uint8_t*, size_t, RawReply) const override {}
  void SetHandler(const std::string&, RawMessageHandler handler) override {
    handler_ = std::move(handler);
  }
  const RawMessageHandler& handler() const { return handler_; }

 private:
  RawMessageHandler handler_;
};

// A handler owns the decoded message and can hand it back without a copy.
// Given up as the answer, the value is released once encoded: when the
// answer's bytes go to the messenger (which copies them), only those bytes
// are held, not also the decoded value.
TEST_F(MessageChannelTest, AHandlerMovesALargeMessageBackWithoutHoldingItTwice) {
  // 4 << 20 = 4,194,304 bytes, large enough to dominate every other live allocation the probe
  // sees.
  constexpr size_t kSize = size_t{4} << 20;
  HandlerKeeper keeper;
  MessageChannel(&keeper, "dev.example.echo", &codec_)
      .SetHandler([](EncodableValue message, const ValueReply& reply) {
        reply(std::move(message));
      });
  const Bytes message = Encoded(EncodableValue(std::vector<uint8_t>(kSize, 0x5a)));

  testing_support::HeapProbe probe;
  size_t held_while_answering = 0;
  Bytes answer;
  // The handler is called directly with a RawReply that samples the heap while the answer bytes
  // are handed over. By that point the moved answer should already be released.
  keeper.handler()(message.data(), message.size(), [&](const uint8_t* data, size_t size) {
    held_while_answering = probe.live_bytes();
    answer.assign(data, data + size);
  });

  EXPECT_EQ(answer, message);
  EXPECT_GE(held_while_answering, kSize);
  // At least kSize because the encoded answer is live. Below 1.25 × kSize (5,242,880 bytes)
  // because a decoded copy still held would add about another kSize.
  EXPECT_LT(held_while_answering, kSize + kSize / 4)
      << "the decoded message is still held beside its encoded answer";
}

// Replies made from any callable take lvalue and rvalue answers alike.
TEST(ValueReplyTest, ACallableReplyTakesBothFormsOfAnswer) {
  std::vector<EncodableValue> answers;
  // The lambda converts through the templated constructor. With no give function, the rvalue call
  // below falls back to this same lambda.
  const ValueReply reply = [&answers](const EncodableValue& answer) { answers.push_back(answer); };
  const EncodableValue kept("kept");
  reply(kept);
  reply(EncodableValue("given"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], EncodableValue("kept"));
  EXPECT_EQ(answers[1], EncodableValue("given"));
  // The lvalue answer is passed by const reference, so `kept` is unchanged.
  EXPECT_EQ(kept, EncodableValue("kept"));
  // A default ValueReply has no answer function and tests false.
  EXPECT_FALSE(static_cast<bool>(ValueReply()));
}

}  // namespace
}  // namespace lattice
