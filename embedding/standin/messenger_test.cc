/*
 * Drives Messenger, which carries messages between the host side (C callbacks keyed by channel,
 * answered through response handles) and the application side (handlers and reply closures). Its
 * two posting functions are run against TaskQueues that the tests pump by hand, so each test
 * decides when the platform and application threads run. The fixture records every host message,
 * host answer and application answer in vectors. The tests check delivery order, which queue runs
 * what, answers on channels with no receiver, duplicate answers, and how Shutdown answers or drops
 * work still in flight.
 */
#include "embedding/standin/messenger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embedding/standin/task_queue.h"

namespace lattice_standin {
namespace {

using Bytes = Messenger::Bytes;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Both threads of the engine are simulated by queues the test runs by hand.
class MessengerTest : public testing::Test {
 protected:
  // One delivery to a host callback: the channel, a copy of the bytes, and the response handle
  // that the test later passes to HostRespond.
  struct HostMessage {
    std::string channel;
    Bytes message;
    const LatticeDesktopMessageResponseHandle* handle;
  };
  // One call of a host reply. null_data records whether the reply got a null pointer, which tells
  // an absent answer from an empty one; id names the ReplyTarget it belongs to.
  struct HostAnswer {
    bool null_data;
    Bytes answer;
    int id;
  };

  // The first function posts onto platform_, the second onto app_, and each returns what
  // TaskQueue::Post returns. A closed queue's refusal therefore reaches Messenger, which the
  // refusal test relies on.
  MessengerTest()
      : messenger_(new Messenger([this](Task task) { return platform_.Post(std::move(task)); },
                                 [this](Task task) { return app_.Post(std::move(task)); })) {}
  // Shutdown comes before Release. Tests that already shut down reach a second Shutdown here,
  // which they expect to do nothing.
  ~MessengerTest() override {
    messenger_->Shutdown();
    messenger_->Release();
  }

  // Runs both queues until a round runs nothing, so tasks that post further tasks all run before
  // the test checks. A host answer that posts to the application queue is one such task.
  void Pump() {
    while (platform_.RunPending() + app_.RunPending() > 0) {
    }
  }

  // Registered by Listen with the fixture as user_data. It checks that the ref maps back to this
  // messenger and that struct_size is filled in. It copies the bytes because the lent test shows
  // the pointer can be the application's own buffer, given back once the callback returns.
  static void OnHostMessage(LatticeDesktopMessengerRef messenger,
                            const LatticeDesktopMessage* message, void* user_data) {
    auto* test = static_cast<MessengerTest*>(user_data);
    EXPECT_EQ(Messenger::FromRef(messenger), test->messenger_);
    EXPECT_EQ(message->struct_size, sizeof(LatticeDesktopMessage));
    test->host_messages_.push_back(
        {message->channel, Bytes(message->message, message->message + message->message_size),
         message->response_handle});
  }

  struct ReplyTarget {
    MessengerTest* test;
    int id;
  };
  // A null pointer is stored as an empty copy with null_data set. The size is forced to 0 so the
  // range is never built from nullptr plus a size.
  static void OnHostReply(const uint8_t* data, size_t size, void* user_data) {
    auto* target = static_cast<ReplyTarget*>(user_data);
    target->test->host_answers_.push_back(
        {data == nullptr, Bytes(data, data + (data != nullptr ? size : 0)), target->id});
  }

  // A null target sends with no reply function. The messenger then treats the message as needing
  // no answer, and the handler sees response id 0.
  bool HostSend(const std::string& channel, const Bytes& message, ReplyTarget* target) {
    return messenger_->HostSend(channel, message.data(), message.size(),
                                target != nullptr ? OnHostReply : nullptr, target);
  }

  void Listen(const std::string& channel) {
    messenger_->HostSetCallback(channel, OnHostMessage, this);
  }

  // Each call returns a fresh closure that appends to the same vector, so answers are checked in
  // arrival order.
  Messenger::AppReply RecordAppAnswer() {
    return [this](const Bytes& answer) { app_answers_.push_back(answer); };
  }

  TaskQueue platform_;
  TaskQueue app_;
  // Created in the constructor; its life ends through reference counting, with the Release in the
  // destructor.
  Messenger* messenger_;
  std::vector<HostMessage> host_messages_;
  std::vector<HostAnswer> host_answers_;
  std::vector<Bytes> app_answers_;
};

// AppSend does not call the host inline, and HostRespond only posts the answer to the application
// queue, so each step needs a Pump before its effect shows.
TEST_F(MessengerTest, ApplicationMessageReachesTheHostCallbackAndTheAnswerComesBack) {
  Listen("demo");
  messenger_->AppSend("demo", {1, 2, 3}, RecordAppAnswer());
  EXPECT_THAT(host_messages_, IsEmpty()) << "delivered through the platform queue, not inline";
  Pump();
  ASSERT_EQ(host_messages_.size(), 1u);
  EXPECT_EQ(host_messages_[0].channel, "demo");
  EXPECT_EQ(host_messages_[0].message, (Bytes{1, 2, 3}));
  const uint8_t answer[] = {9, 8};
  messenger_->HostRespond(host_messages_[0].handle, answer, sizeof(answer));
  EXPECT_THAT(app_answers_, IsEmpty()) << "answers reach the application on its own thread";
  Pump();
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{9, 8}));
}

// Lent bytes reach the host where the application keeps them, and are given
// back only once the host callback has returned, on the application's thread;
// with or without a receiver, and not at all once the messenger is shut down.
TEST_F(MessengerTest, LentBytesAreReadInPlaceAndGivenBackAfterTheHost) {
  // data is where the host saw the bytes; released_before is the release count at callback time,
  // and -1 means the callback never ran.
  struct Seen {
    const uint8_t* data = nullptr;
    int released_before = -1;
  };
  // These are static because captureless lambdas, which convert to function pointers, cannot reach
  // locals. They are reset at the start of each run.
  static Seen seen;
  static int released;
  seen = Seen();
  released = 0;
  messenger_->HostSetCallback(
      "lent",
      [](LatticeDesktopMessengerRef messenger, const LatticeDesktopMessage* message, void*) {
        seen.data = message->message;
        seen.released_before = released;
        const uint8_t answer[] = {7};
        Messenger::FromRef(messenger)->HostRespond(message->response_handle, answer,
                                                   sizeof(answer));
      },
      nullptr);
  const Bytes lent = {1, 2, 3, 4};
  messenger_->AppSendLent("lent", lent.data(), lent.size(), [] { ++released; },
                          RecordAppAnswer());
  // Only the platform queue runs here, so the host callback has run while the release and the
  // answer still wait on the application queue.
  platform_.RunPending();
  EXPECT_EQ(seen.data, lent.data()) << "the host reads the application's bytes, not a copy";
  EXPECT_EQ(seen.released_before, 0);
  EXPECT_EQ(released, 0) << "given back on the application's thread";
  Pump();
  EXPECT_EQ(released, 1);
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{7}));

  // No receiver: the answer is an empty Bytes, and the bytes are still given back, so released
  // becomes 2.
  messenger_->AppSendLent("nobody", lent.data(), lent.size(), [] { ++released; },
                          RecordAppAnswer());
  Pump();
  EXPECT_EQ(released, 2);
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{7}, Bytes{}));

  // Queued and then shut down before any pump, so the release function never runs and the count
  // stays 2.
  messenger_->AppSendLent("lent", lent.data(), lent.size(), [] { ++released; },
                          RecordAppAnswer());
  messenger_->Shutdown();
  Pump();
  EXPECT_EQ(released, 2) << "after shutdown the bytes are never read, nor given back";
}

// Without a receiver the application gets an empty Bytes and the host's reply gets a null pointer,
// not an empty buffer.
TEST_F(MessengerTest, MessagesOnChannelsWithoutReceiverGetEmptyAnswers) {
  messenger_->AppSend("nobody", {1}, RecordAppAnswer());
  ReplyTarget target{this, 7};
  EXPECT_TRUE(HostSend("nobody", {2}, &target));
  Pump();
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{}));
  ASSERT_EQ(host_answers_.size(), 1u);
  EXPECT_TRUE(host_answers_[0].null_data);
  EXPECT_EQ(host_answers_[0].id, 7);
}

TEST_F(MessengerTest, HostMessageReachesTheApplicationHandlerAndItsAnswerTheHost) {
  std::vector<std::pair<Bytes, uint64_t>> received;
  // Records response ids so that answers given out of order can be matched by id, not by arrival.
  messenger_->AppSetHandler("echo", [&](const Bytes& message, uint64_t response_id) {
    received.emplace_back(message, response_id);
  });
  ReplyTarget first{this, 1};
  ReplyTarget second{this, 2};
  ASSERT_TRUE(HostSend("echo", {4}, &first));
  ASSERT_TRUE(HostSend("echo", {5}, &second));
  // With no reply function the handler sees id 0, and answering id 0 below adds nothing: only 2
  // host answers arrive.
  ASSERT_TRUE(HostSend("echo", {6}, nullptr));
  Pump();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_NE(received[0].second, received[1].second);
  EXPECT_EQ(received[2].second, 0u) << "a message without reply gets no response id";
  // Answered out of order: each answer finds its own sender.
  messenger_->AppRespond(received[1].second, {50});
  messenger_->AppRespond(received[0].second, {40});
  messenger_->AppRespond(received[2].second, {60});
  Pump();
  // Host answers arrive in the order of the AppRespond calls: the second send (id 2, {50}) before
  // the first (id 1, {40}).
  ASSERT_EQ(host_answers_.size(), 2u);
  EXPECT_EQ(host_answers_[0].id, 2);
  EXPECT_EQ(host_answers_[0].answer, Bytes{50});
  EXPECT_EQ(host_answers_[1].id, 1);
  EXPECT_EQ(host_answers_[1].answer, Bytes{40});
}

// A null callback or handler removes the receiver. The channel then acts like one never listened
// to: an empty application answer and a null host reply.
TEST_F(MessengerTest, RemovedCallbacksAndHandlersNoLongerReceive) {
  Listen("demo");
  messenger_->HostSetCallback("demo", nullptr, nullptr);
  int handled = 0;
  messenger_->AppSetHandler("echo", [&](const Bytes&, uint64_t) { ++handled; });
  messenger_->AppSetHandler("echo", nullptr);
  messenger_->AppSend("demo", {1}, RecordAppAnswer());
  ReplyTarget target{this, 1};
  HostSend("echo", {1}, &target);
  Pump();
  EXPECT_THAT(host_messages_, IsEmpty());
  EXPECT_EQ(handled, 0);
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{}));
  ASSERT_EQ(host_answers_.size(), 1u);
  EXPECT_TRUE(host_answers_[0].null_data);
}

// Another thread answers each message under Lock, checking IsAvailable first. The answers are
// posted to app_ and, once pumped, come back one per send in send order.
TEST_F(MessengerTest, HostAnswersFromAnotherThreadReachTheApplication) {
  Listen("demo");
  for (int i = 0; i < 20; ++i) {
    messenger_->AppSend("demo", {static_cast<uint8_t>(i)}, RecordAppAnswer());
  }
  Pump();
  ASSERT_EQ(host_messages_.size(), 20u);
  std::thread answering([&] {
    for (const HostMessage& message : host_messages_) {
      messenger_->Lock();
      if (messenger_->IsAvailable()) {
        messenger_->HostRespond(message.handle, message.message.data(), message.message.size());
      }
      messenger_->Unlock();
    }
  });
  answering.join();
  Pump();
  ASSERT_EQ(app_answers_.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(app_answers_[i], Bytes{static_cast<uint8_t>(i)});
  }
}

// Answering the same handle twice and the same response id twice is each reported on standard
// error. Only the first answers (10 and 20) arrive.
TEST_F(MessengerTest, DuplicateAnswersAreReportedAndIgnored) {
  Listen("demo");
  messenger_->AppSend("demo", {1}, RecordAppAnswer());
  std::vector<std::pair<Bytes, uint64_t>> received;
  messenger_->AppSetHandler("echo", [&](const Bytes& message, uint64_t response_id) {
    received.emplace_back(message, response_id);
  });
  ReplyTarget target{this, 1};
  HostSend("echo", {2}, &target);
  Pump();
  ASSERT_EQ(host_messages_.size(), 1u);
  ASSERT_EQ(received.size(), 1u);

  testing::internal::CaptureStderr();
  const uint8_t first = 10;
  const uint8_t second = 11;
  messenger_->HostRespond(host_messages_[0].handle, &first, 1);
  messenger_->HostRespond(host_messages_[0].handle, &second, 1);
  messenger_->AppRespond(received[0].second, {20});
  messenger_->AppRespond(received[0].second, {21});
  Pump();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(app_answers_, ElementsAre(Bytes{10}));
  ASSERT_EQ(host_answers_.size(), 1u);
  EXPECT_EQ(host_answers_[0].answer, Bytes{20});
  EXPECT_THAT(errors, HasSubstr("already answered"));
  EXPECT_THAT(errors, HasSubstr("answered a message twice"));
}

// Both queues close before Shutdown, so no pump can run. Shutdown itself must call each waiting
// host reply once, with null data.
TEST_F(MessengerTest, ShutdownWithMessagesInFlight) {
  Listen("demo");
  messenger_->AppSetHandler("echo", [](const Bytes&, uint64_t) {});  // never answers
  // One host message waits for the application, one is still queued, one
  // application message waits for the host's answer.
  ReplyTarget waiting{this, 1};
  ReplyTarget queued{this, 2};
  HostSend("echo", {1}, &waiting);
  // The host callback records this message but never responds, so it stays waiting for the host's
  // answer.
  messenger_->AppSend("demo", {3}, RecordAppAnswer());
  Pump();
  // Posted to the application queue after the last pump, so the handler never sees it, yet
  // Shutdown still owes it an answer.
  HostSend("echo", {2}, &queued);
  ASSERT_EQ(host_messages_.size(), 1u);

  // The engine stops its threads before it shuts the messenger down.
  app_.Close();
  platform_.Close();
  // The extra reference keeps the messenger alive past Shutdown for the late calls below. It is
  // dropped by the Release at the end, before the fixture's own.
  messenger_->AddRef();  // a reply object elsewhere still holds the messenger
  messenger_->Shutdown();
  EXPECT_FALSE(messenger_->IsAvailable());
  ASSERT_EQ(host_answers_.size(), 2u) << "every host send is answered exactly once";
  for (const HostAnswer& answer : host_answers_) {
    EXPECT_TRUE(answer.null_data);
  }

  // Late: answers and sends after shutdown do nothing, silently.
  testing::internal::CaptureStderr();
  const uint8_t late = 1;
  // After Shutdown, responding on an earlier handle, sending, setting a callback and a second
  // Shutdown all do nothing and write nothing to standard error.
  messenger_->Lock();
  messenger_->HostRespond(host_messages_[0].handle, &late, 1);
  messenger_->Unlock();
  ReplyTarget refused{this, 3};
  EXPECT_FALSE(HostSend("echo", {4}, &refused));
  messenger_->AppSend("demo", {5}, RecordAppAnswer());
  messenger_->HostSetCallback("demo", OnHostMessage, this);
  messenger_->Shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(host_answers_.size(), 2u);
  EXPECT_THAT(app_answers_, IsEmpty());
  messenger_->Release();
}

// The first reply throws after recording itself. Shutdown reports the exception, does not let it
// escape, and still calls the second reply, in send order.
TEST_F(MessengerTest, ShutdownAnswersEveryWaitingSendWhateverAnEarlierReplyThrew) {
  ReplyTarget throwing{this, 1};
  ReplyTarget after{this, 2};
  // A captureless lambda so it converts to the C reply pointer. It records through OnHostReply
  // before throwing, which proves it ran.
  ASSERT_TRUE(messenger_->HostSend(
      "echo", nullptr, 0,
      [](const uint8_t* data, size_t size, void* user_data) {
        OnHostReply(data, size, user_data);
        throw std::runtime_error("reply broke");
      },
      &throwing));
  ASSERT_TRUE(HostSend("echo", {2}, &after));
  app_.Close();
  platform_.Close();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(messenger_->Shutdown());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(host_answers_.size(), 2u) << "every host send is answered exactly once";
  EXPECT_EQ(host_answers_[0].id, 1);
  EXPECT_EQ(host_answers_[1].id, 2);
  EXPECT_THAT(errors, HasSubstr("reply broke"));
}

// With app_ closed HostSend returns false and keeps no reply, so not even Shutdown calls it.
TEST_F(MessengerTest, SendIsRefusedWhenTheApplicationThreadTakesNoMoreWork) {
  app_.Close();
  ReplyTarget target{this, 1};
  EXPECT_FALSE(HostSend("echo", {1}, &target));
  messenger_->Shutdown();
  EXPECT_THAT(host_answers_, IsEmpty()) << "a refused send's reply is never called";
}

// A handle pointing at unrelated memory and a null handle are both reported with a message
// containing "unknown".
TEST_F(MessengerTest, ForeignResponseHandlesAreNeverRead) {
  testing::internal::CaptureStderr();
  const uint8_t byte = 1;
  messenger_->HostRespond(reinterpret_cast<const LatticeDesktopMessageResponseHandle*>(&byte),
                          &byte, 1);
  messenger_->HostRespond(nullptr, &byte, 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("unknown"));
}

}  // namespace
}  // namespace lattice_standin
