/*
 * Tests BinaryMessengerImpl against a FakeMessenger that records what reaches the embedding
 * interface: sends, callback registrations, responses, messenger references and lock calls. Each
 * test drives the wrapper through Send and SetHandler, or calls DispatchIncomingMessage directly,
 * then reads the fake's records. Shared pointers captured as witnesses show through use_count
 * whether a copied reply or handler has been destroyed. The failure tests capture standard error
 * and count its lines to check that each failure is reported exactly once.
 */
#include "client_wrapper/binary_messenger_impl.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/heap_probe_testing.h"
#include "embedding/fake/fake_messenger.h"

namespace lattice {
namespace {

using Bytes = std::vector<uint8_t>;
using lattice_fake::FakeMessenger;

// fake_ is declared before messenger_ so that it exists when messenger_ is built from fake_.ref()
// and is destroyed after it.
class BinaryMessengerImplTest : public testing::Test {
 protected:
  FakeMessenger fake_;
  BinaryMessengerImpl messenger_{fake_.ref()};
};

TEST_F(BinaryMessengerImplTest, SendWithoutReply) {
  const Bytes message = {1, 2, 3};
  messenger_.Send("chan", message.data(), message.size());
  ASSERT_EQ(fake_.sent().size(), 1u);
  EXPECT_EQ(fake_.sent()[0].channel, "chan");
  EXPECT_EQ(fake_.sent()[0].message, message);
  EXPECT_FALSE(fake_.sent()[0].with_reply);
}

TEST_F(BinaryMessengerImplTest, SendWithReplyDeliversTheAnswerOnce) {
  std::vector<Bytes> answers;
  const Bytes message = {7};
  messenger_.Send("chan", message.data(), message.size(),
                  [&answers](const uint8_t* data, size_t size) {
                    answers.emplace_back(data, data + size);
                  });
  EXPECT_TRUE(fake_.sent().at(0).with_reply);
  const Bytes answer = {4, 5};
  ASSERT_TRUE(fake_.AnswerSend(0, answer.data(), answer.size()));
  EXPECT_EQ(answers, std::vector<Bytes>{answer});
}

// A refused send leaves the reply holder owned by Send's unique_ptr, which frees it on return; the
// witness count dropping back to 1 proves that the captured copy went with it.
TEST_F(BinaryMessengerImplTest, RefusedSendNeverCallsTheReplyAndFreesIt) {
  fake_.set_refuse_sends(true);
  auto witness = std::make_shared<int>(0);
  bool called = false;
  messenger_.Send("chan", nullptr, 0, [witness, &called](const uint8_t*, size_t) { called = true; });
  EXPECT_EQ(witness.use_count(), 1);  // the copy held for the reply is gone
  EXPECT_EQ(fake_.unanswered_sends(), 0u);
  EXPECT_FALSE(called);
}

// first_state's count returning to 1 shows that overwriting the map entry released the only other
// owner of the first handler.
TEST_F(BinaryMessengerImplTest, ReplacingAHandlerDestroysTheFirst) {
  auto first_state = std::make_shared<int>(0);
  std::vector<std::string> calls;
  messenger_.SetHandler("chan", [first_state, &calls](const uint8_t*, size_t, RawReply) {
    calls.push_back("first");
  });
  messenger_.SetHandler("chan", [&calls](const uint8_t*, size_t, RawReply) {
    calls.push_back("second");
  });
  EXPECT_EQ(first_state.use_count(), 1);
  fake_.Deliver("chan", {0x00});
  EXPECT_EQ(calls, std::vector<std::string>{"second"});
  for (const auto& change : fake_.callback_changes()) {
    EXPECT_EQ(change.callback, &DispatchIncomingMessage);
  }
}

// Three changes are expected: removing a channel that never had a handler still calls the
// embedding with a null callback and null user data, then the install and removal of "chan"
// follow.
TEST_F(BinaryMessengerImplTest, RemovingAHandlerAlwaysTellsTheEmbedding) {
  messenger_.SetHandler("never-set", nullptr);
  messenger_.SetHandler("chan", [](const uint8_t*, size_t, RawReply) {});
  messenger_.SetHandler("chan", nullptr);
  const auto changes = fake_.callback_changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].channel, "never-set");
  EXPECT_EQ(changes[0].callback, nullptr);
  EXPECT_EQ(changes[0].user_data, nullptr);
  EXPECT_EQ(changes[2].callback, nullptr);
  EXPECT_FALSE(fake_.HasCallback("chan"));
}

TEST_F(BinaryMessengerImplTest, IncomingMessageReachesItsHandlerWithAReply) {
  Bytes received;
  messenger_.SetHandler("chan", [&received](const uint8_t* data, size_t size, RawReply reply) {
    received.assign(data, data + size);
    const uint8_t answer[] = {9, 8};
    reply(answer, sizeof(answer));
  });
  // This handler fails the test if it ever runs, which checks that delivery is routed by channel
  // name.
  messenger_.SetHandler("other", [](const uint8_t*, size_t, RawReply) { FAIL(); });
  const auto* handle = fake_.Deliver("chan", {1, 2, 3});
  EXPECT_EQ(received, (Bytes{1, 2, 3}));
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].handle, handle);
  EXPECT_TRUE(responses[0].known_handle);
  EXPECT_TRUE(responses[0].under_lock);
  EXPECT_EQ(responses[0].data, (Bytes{9, 8}));
  // The reply is gone, and with it its messenger reference.
  EXPECT_EQ(fake_.outstanding_references(), 0);
  // Equal lock and unlock counts mean the reply left no lock held after answering.
  EXPECT_EQ(fake_.lock_calls(), fake_.unlock_calls());
}

// DispatchIncomingMessage copies the entry's shared_ptr before the call, so the lambda and its
// captured state outlive the erase done inside it; the count of 1 afterwards shows it was
// destroyed once it returned.
TEST_F(BinaryMessengerImplTest, HandlerMayRemoveItselfWhileRunning) {
  auto state = std::make_shared<std::string>("alive");
  std::string seen;
  messenger_.SetHandler("chan", [this, state, &seen](const uint8_t*, size_t, RawReply reply) {
    messenger_.SetHandler("chan", nullptr);
    seen = *state;  // still valid after the removal
    reply(nullptr, 0);
  });
  fake_.Deliver("chan", {});
  EXPECT_EQ(seen, "alive");
  EXPECT_EQ(state.use_count(), 1);
  EXPECT_FALSE(fake_.HasCallback("chan"));
  EXPECT_EQ(fake_.responses().size(), 1u);
}

// Counts newline characters, so every report is expected to end in exactly one.
size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Nothing a handler throws may unwind into the embedding interface, which
// called DispatchIncomingMessage from C: it is reported in one line and the
// message, if still unanswered, gets an empty answer.
TEST_F(BinaryMessengerImplTest, HandlerFailuresStayInsideAndTheMessageIsAnsweredOnce) {
  struct Case {
    const char* name;
    std::function<void(RawReply&)> handler;
    Bytes answer;  // the one response's bytes
    bool empty;    // ... and whether it was the empty answer
  };
  // Throwing before answering yields the empty answer; throwing after answering keeps the answer
  // already given ({4, 2}); a thrown int checks the catch-all path.
  const Case cases[] = {
      {"out of memory before answering", [](RawReply&) { throw std::bad_alloc(); }, {}, true},
      {"standard exception after answering",
       [](RawReply& reply) {
         const uint8_t answer[] = {4, 2};
         reply(answer, sizeof(answer));
         throw std::runtime_error("late");
       },
       {4, 2},
       false},
      {"something that is no standard exception", [](RawReply&) { throw 42; }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, with the messenger in an inner scope, so that references and
    // locks are counted after the wrapper is gone.
    FakeMessenger fake;
    {
      BinaryMessengerImpl messenger(fake.ref());
      messenger.SetHandler("chan",
                           [&c](const uint8_t*, size_t, RawReply reply) { c.handler(reply); });
      testing::internal::CaptureStderr();
      const LatticeDesktopMessageResponseHandle* handle = nullptr;
      EXPECT_NO_THROW(handle = fake.Deliver("chan", {0x00}));
      const std::string errors = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Lines(errors), 1u) << errors;
      EXPECT_NE(errors.find("chan"), std::string::npos) << errors;
      const auto responses = fake.responses();
      ASSERT_EQ(responses.size(), 1u);
      EXPECT_EQ(responses[0].handle, handle);
      EXPECT_EQ(responses[0].data, c.answer);
      EXPECT_EQ(responses[0].null_data, c.empty);
    }
    EXPECT_EQ(fake.outstanding_references(), 0);
    EXPECT_EQ(fake.lock_calls(), fake.unlock_calls());
  }
}

// Memory runs out before the message's reply state exists: the message is
// still answered, once, and the messenger reference taken for it is given
// back.
TEST_F(BinaryMessengerImplTest, MessageIsAnsweredEvenWhenItsReplyCannotBeMade) {
  bool called = false;
  messenger_.SetHandler("chan", [&called](const uint8_t*, size_t, RawReply) { called = true; });
  // The last registration's user data is the address of the "chan" map entry, which
  // DispatchIncomingMessage expects as its user_data.
  void* user_data = fake_.callback_changes().back().user_data;
  static const int kToken = 0;
  // Only the address of kToken is used, as a distinct handle for matching the response.
  const auto* handle = reinterpret_cast<const LatticeDesktopMessageResponseHandle*>(&kToken);
  LatticeDesktopMessage record{};
  record.struct_size = sizeof(record);
  record.channel = "chan";
  record.response_handle = handle;

  testing::internal::CaptureStderr();
  {
    testing_support::HeapProbe probe;
    // The next allocation fails, so dispatch throws before the handler runs (called stays false)
    // and takes the path that answers without reply state.
    probe.FailNextAllocation();
    EXPECT_NO_THROW(DispatchIncomingMessage(fake_.ref(), &record, user_data));
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(errors), 1u) << errors;
  EXPECT_FALSE(called);
  const auto responses = fake_.responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].handle, handle);
  EXPECT_TRUE(responses[0].null_data);
  EXPECT_EQ(fake_.outstanding_references(), 0);
  EXPECT_EQ(fake_.lock_calls(), fake_.unlock_calls());
}

// The answer to a sent message comes through a C callback too.
TEST_F(BinaryMessengerImplTest, ReplyFailuresStayInsideTheReplyCallback) {
  auto witness = std::make_shared<int>(0);
  // Send moves the reply into a heap holder, which ForwardReply takes over and frees even when the
  // reply throws.
  messenger_.Send("chan", nullptr, 0,
                  [witness](const uint8_t*, size_t) { throw std::runtime_error("reply failed"); });
  testing::internal::CaptureStderr();
  const uint8_t answer[] = {1};
  // Answers send 0; the reply's exception must be caught inside ForwardReply rather than reaching
  // the fake.
  EXPECT_NO_THROW(fake_.AnswerSend(0, answer, sizeof(answer)));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(errors), 1u) << errors;
  EXPECT_NE(errors.find("reply failed"), std::string::npos) << errors;
  EXPECT_EQ(witness.use_count(), 1) << "the reply holder is freed";
}

}  // namespace
}  // namespace lattice
