/*
 * Tests MessageReply through BinaryMessengerImpl and the fake messenger. The fixture delivers one
 * message on "chan" and keeps its RawReply. The tests cover the messenger reference held across
 * copies, refusal of a second answer with one line, and silent dropping once the messenger is
 * unavailable. They also cover a null lock token and several threads racing to answer. The fake's
 * lock and unlock counts show the messenger lock is taken once per answer attempt.
 */
#include "client_wrapper/message_reply.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/binary_messenger_impl.h"
#include "embedding/fake/fake_messenger.h"

namespace lattice {
namespace {

using Bytes = std::vector<uint8_t>;
using lattice_fake::FakeMessenger;

const char kDuplicate[] = "Error: Response can be set only once. Ignoring duplicate response.\n";

// Delivers one message and keeps its reply for the test to answer.
class MessageReplyTest : public testing::Test {
 protected:
  void SetUp() override {
    messenger_.SetHandler("chan", [this](const uint8_t*, size_t, RawReply reply) {
      reply_ = std::move(reply);
    });
    handle_ = fake_.Deliver("chan", {0x00});
    // reply_ is only set if the handler ran during Deliver.
    ASSERT_TRUE(reply_);
  }

  void Answer(Bytes bytes) { reply_(bytes.data(), bytes.size()); }

  // Answers from `count` threads at once with copies of the reply (this
  // fixture's copy dropped first); returns what they wrote to stderr.
  std::string AnswerFromThreads(int count) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      // Each thread holds its own copy, so the shared MessageReply lives until the last thread
      // ends. The byte sent is the thread index, but which thread wins is not checked.
      threads.emplace_back([reply = reply_, i] {
        const uint8_t byte = static_cast<uint8_t>(i);
        reply(&byte, 1);
      });
    }
    // Dropping the fixture's copy before joining lets the last thread's copy release the messenger
    // reference, checked as outstanding_references() == 0 afterwards.
    reply_ = nullptr;
    for (std::thread& thread : threads) {
      thread.join();
    }
    return testing::internal::GetCapturedStderr();
  }

  FakeMessenger fake_;
  BinaryMessengerImpl messenger_{fake_.ref()};
  RawReply reply_;
  const LatticeDesktopMessageResponseHandle* handle_ = nullptr;
};

TEST_F(MessageReplyTest, KeepsTheMessengerReferencedUntilTheLastCopyGoes) {
  // One reference while any copy exists; dropping the last copy releases it without sending an
  // answer.
  EXPECT_EQ(fake_.outstanding_references(), 1);
  RawReply copy = reply_;
  reply_ = nullptr;
  EXPECT_EQ(fake_.outstanding_references(), 1);
  copy = nullptr;
  EXPECT_EQ(fake_.outstanding_references(), 0);
  EXPECT_TRUE(fake_.responses().empty());
}

TEST_F(MessageReplyTest, SecondAnswerIsRefusedWithOneLine) {
  RawReply copy = reply_;  // copies share the answer-once state
  testing::internal::CaptureStderr();
  Answer({1});
  copy(nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kDuplicate);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].handle, handle_);
  EXPECT_EQ(responses[0].data, Bytes{1});
  // Two lock/unlock pairs: SendOnce takes the lock for the duplicate attempt too, before it finds
  // the handle cleared.
  EXPECT_EQ(fake_.lock_calls(), 2);
  EXPECT_EQ(fake_.unlock_calls(), 2);
}

TEST_F(MessageReplyTest, LateAnswerAfterEngineShutdownIsDroppedSilently) {
  fake_.set_available(false);
  testing::internal::CaptureStderr();
  Answer({1});
  // With the messenger unavailable, SendOnce reports success without sending, so neither call
  // counts as a duplicate.
  Answer({2});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fake_.responses().empty());
  EXPECT_EQ(fake_.lock_calls(), fake_.unlock_calls());
}

TEST_F(MessageReplyTest, NullLockTokenIsNotUnlocked) {
  fake_.set_null_lock_token(true);
  Answer({3});
  EXPECT_EQ(fake_.lock_calls(), 1);
  // SendOnce unlocks only when Lock returned a token.
  EXPECT_EQ(fake_.unlock_calls(), 0);
  EXPECT_EQ(fake_.responses().size(), 1u);
}

TEST_F(MessageReplyTest, AnswersFromOtherThreadsUnderTheMessengerLock) {
  const std::string errors = AnswerFromThreads(4);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0].under_lock);
  EXPECT_TRUE(responses[0].known_handle);
  // One of the four threads answers; each of the other three writes the duplicate line once.
  EXPECT_EQ(errors, std::string(kDuplicate) + kDuplicate + kDuplicate);
  EXPECT_EQ(fake_.outstanding_references(), 0);
}

// When the messenger's Lock hands back no token nothing of the embedding
// interface serialises the answers, and the reply's own state must keep them
// to one. Run under ThreadSanitizer too.
TEST_F(MessageReplyTest, AnswersFromOtherThreadsWithoutALockTokenStillAnswerOnce) {
  fake_.set_null_lock_token(true);
  constexpr int kThreads = 8;
  const std::string errors = AnswerFromThreads(kThreads);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_FALSE(responses[0].under_lock);
  EXPECT_TRUE(responses[0].known_handle);
  EXPECT_EQ(responses[0].handle, handle_);
  std::string duplicates;
  for (int i = 1; i < kThreads; ++i) duplicates += kDuplicate;
  EXPECT_EQ(errors, duplicates);
  // Lock is still called once per thread; with no token, the reply's own mutex keeps the answers
  // to one.
  EXPECT_EQ(fake_.lock_calls(), kThreads);
  EXPECT_EQ(fake_.unlock_calls(), 0);
  EXPECT_EQ(fake_.outstanding_references(), 0);
}

}  // namespace
}  // namespace lattice
