/*
 * Tests AppHost against FakeEngine, which records everything the host hands over and runs nothing
 * until a test calls it. Each test builds a FakeEngine and an AppHost over its `api` table, hands
 * over callables, then plays the engine by calling a recorded function pointer with its recorded
 * user data, sometimes after the handler was replaced or the host destroyed. The table-driven
 * tests loop over kOneShotKinds or ThrowingKind entries under SCOPED_TRACE, so a failure names the
 * kind. Results are read from counters captured by reference and from the engine's `err` and
 * `responses` records.
 */
#include "sample_app/app_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sample_app/fake_app_api.h"

namespace sample_app {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The ways an AppHost hands a one-shot callable to the engine, and how the
// engine later calls it.
struct OneShotKind {
  const char* name;
  // Gets the callable to run, so one test body can count runs for every kind.
  std::function<void(AppHost&, std::function<void()>)> hand_over;
  std::function<void(FakeEngine&)> call_last;  // the engine calls the latest one
};

// Each entry pairs one way of handing a one-shot callable to the host with the engine's way of
// calling the most recent one; the records are not removed, so calling twice repeats the same user
// data.
const OneShotKind kOneShotKinds[] = {
    {"reply",
     [](AppHost& host, std::function<void()> run) {
       // The reply ignores the answer; only whether `run` is reached matters.
       host.Send("orvanta/test", Bytes{1}, [run](const Bytes&) { run(); });
     },
     [](FakeEngine& engine) { engine.Answer(engine.sent.size() - 1, Bytes{2}); }},
    {"task", [](AppHost& host, std::function<void()> run) { host.PostTask(5, run); },
     [](FakeEngine& engine) {
       // Reads the last task without removing it, unlike RunTasks.
       const FakeEngine::Later& later = engine.tasks.back();
       later.task(later.user_data);
     }},
    {"frame shown", [](AppHost& host, std::function<void()> run) { host.OnFrameShown(run); },
     [](FakeEngine& engine) {
       // Copies the pair, so `frame_waiters` keeps it for a repeated call.
       auto [task, data] = engine.frame_waiters.back();
       task(data);
     }},
};

TEST(AppHostTest, OneShotCallbacksRunOnceAndNotAfterTheirHostIsGone) {
  for (const OneShotKind& kind : kOneShotKinds) {
    SCOPED_TRACE(kind.name);
    FakeEngine engine;
    int first_runs = 0;
    int second_runs = 0;
    // Held by unique_ptr so the host can be destroyed halfway through the test.
    auto first = std::make_unique<AppHost>(&engine.api);
    kind.hand_over(*first, [&] { ++first_runs; });
    kind.call_last(engine);
    kind.call_last(engine);  // a second call of the same callback is ignored
    EXPECT_EQ(first_runs, 1);

    // Handed over and never called, so the host is destroyed while the engine still holds this
    // callback's user data.
    kind.hand_over(*first, [&] { ++first_runs; });
    // Only the reply kind records into `sent`; for the others a default Sent with a null reply
    // stands in, and the assign below then leaves `sent` empty.
    FakeEngine::Sent stale_reply = engine.sent.empty() ? FakeEngine::Sent{} : engine.sent.back();
    // Snapshots are taken before `second` hands over anything, so restoring them makes `call_last`
    // pick the first host's pending callback.
    std::vector<FakeEngine::Later> stale_tasks = engine.tasks;
    auto stale_frames = engine.frame_waiters;
    first.reset();  // the engine still holds the user data of the last one

    // A new host whose callback may even sit where the old one was.
    AppHost second(&engine.api);
    kind.hand_over(second, [&] { ++second_runs; });
    // Puts the stale reply back alone, at index 0, so `call_last`'s `sent.size() - 1` reaches it.
    engine.sent.assign(stale_reply.reply != nullptr ? 1 : 0, stale_reply);
    engine.tasks = stale_tasks;
    engine.frame_waiters = stale_frames;
    kind.call_last(engine);
    EXPECT_EQ(first_runs, 1) << "the host that owned it is gone";
    // Shows the stale user data was not resolved to the second host's callable.
    EXPECT_EQ(second_runs, 0) << "a stale callback must not run another host's";
  }
}

TEST(AppHostTest, AnswersReachRepliesAsCopiesOrInPlace) {
  FakeEngine engine;
  AppHost host(&engine.api);
  std::vector<Bytes> copies;
  std::vector<std::pair<const uint8_t*, size_t>> views;
  host.Send("c", Bytes{1}, [&](const Bytes& answer) { copies.push_back(answer); });
  host.SendViewingAnswer("c", Bytes{2}, [&](ByteView answer) {
    views.emplace_back(answer.data, answer.size);
  });
  host.SendViewingAnswer("c", Bytes{3}, [&](ByteView answer) {
    views.emplace_back(answer.data, answer.size);
  });
  // The engine still records and may call the reply pointer; the host must have nothing to run for
  // it.
  host.Send("c", Bytes{4}, nullptr);  // nobody listens for this answer
  ASSERT_EQ(engine.sent.size(), 4u);
  EXPECT_EQ(engine.sent[1].message, Bytes{2});

  // Kept alive so the view's pointer can be compared with its `data()`.
  const Bytes answer{7, 8, 9};
  engine.Answer(0, answer);
  engine.Answer(1, answer);
  // Answer passes a null pointer for empty bytes, which the view must report as size 0.
  engine.Answer(2, Bytes());
  engine.Answer(3, answer);
  EXPECT_THAT(copies, ElementsAre(answer));
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].first, answer.data()) << "read where the engine holds it";
  EXPECT_EQ(views[0].second, answer.size());
  EXPECT_EQ(views[1].second, 0u) << "no bytes";
  // No exception was reported while answering.
  EXPECT_THAT(engine.err, IsEmpty());
}

// A lent message reaches the engine as the application's own bytes; an
// engine whose table ends before send_lent gets a copy through send.
TEST(AppHostTest, LentMessagesAreBorrowedWhereTheEngineCanBorrow) {
  // Runs the same checks against a full table and a table cut short before `send_lent`.
  for (const bool old_engine : {false, true}) {
    SCOPED_TRACE(old_engine ? "older engine" : "engine with send_lent");
    FakeEngine engine;
    // `struct_size` ending at the offset of `send_lent` makes the table look as if it had no
    // `send_lent`, so the host must fall back to `send`.
    if (old_engine) engine.api.struct_size = offsetof(LatticeAppApi, send_lent);
    AppHost host(&engine.api);
    const Bytes message{5, 6};
    std::vector<size_t> answers;
    host.SendLentViewingAnswer("c", message, [&](ByteView answer) {
      answers.push_back(answer.size);
    });
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].message, message);
    // Only FakeEngine's `send_lent` records `lent`; through `send` it stays null.
    EXPECT_EQ(engine.sent[0].lent, old_engine ? nullptr : message.data());
    engine.Answer(0, Bytes{1, 2, 3});
    EXPECT_THAT(answers, ElementsAre(3u));
  }
}

TEST(AppHostTest, AReplacedHandlerIsNotCalledAgainAndMayRemoveItselfWhileItRuns) {
  FakeEngine engine;
  auto host = std::make_unique<AppHost>(&engine.api);
  std::vector<std::string> heard;
  host->SetHandler("c", [&](const Bytes&, uint64_t) { heard.push_back("first"); });
  // The pair of function pointer and user data, kept to call after it was replaced.
  const auto first = engine.handlers.at("c");
  // Long enough to live on the heap, with the handler that holds it.
  const std::string name = "the second handler, which removes itself";
  // `name` is pushed after the handler removed itself, so the captured copy must still be readable
  // at that point.
  host->SetHandler("c", [&, name](const Bytes&, uint64_t) {
    host->SetHandler("c", nullptr);
    heard.push_back(name);
  });
  const auto second = engine.handlers.at("c");
  // The replaced handler's user data must no longer be known.
  first.first(nullptr, 0, 0, first.second);
  EXPECT_THAT(heard, IsEmpty()) << "the replaced handler is gone";
  second.first(nullptr, 0, 0, second.second);
  EXPECT_THAT(heard, ElementsAre(name));
  // Removing a handler installs a null function with the engine.
  EXPECT_EQ(engine.handlers.at("c").first, nullptr);
  second.first(nullptr, 0, 0, second.second);
  EXPECT_THAT(heard, ElementsAre(name)) << "removed";

  host->SetHandler("c", [&](const Bytes&, uint64_t) { heard.push_back("third"); });
  const auto third = engine.handlers.at("c");
  // The handler is still installed when its host goes away.
  host.reset();
  third.first(nullptr, 0, 0, third.second);
  EXPECT_THAT(heard, ElementsAre(name)) << "its host is gone";
}

// What a callable of the application does wrong: it throws.
struct ThrowingKind {
  const char* name;
  std::function<void(AppHost&, FakeEngine&)> hand_over_and_call;
};

TEST(AppHostTest, AnExceptionNeverLeavesTheCallbackTheEngineCalled) {
  const ThrowingKind kinds[] = {
      {"reply",
       [](AppHost& host, FakeEngine& engine) {
         host.Send("c", Bytes(), [](const Bytes&) { throw std::runtime_error("reply broke"); });
         engine.Answer(0, Bytes());
       }},
      {"task",
       [](AppHost& host, FakeEngine& engine) {
         host.PostTask(0, [] { throw std::runtime_error("task broke"); });
         engine.RunTasks();
       }},
      {"frame shown",
       [](AppHost& host, FakeEngine& engine) {
         // A non-standard exception type, which has no message to read.
         host.OnFrameShown([] { throw 7; });
         engine.ShowFrame();
       }},
  };
  for (const ThrowingKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    FakeEngine engine;
    AppHost host(&engine.api);
    EXPECT_NO_THROW(kind.hand_over_and_call(host, engine));
    ASSERT_EQ(engine.err.size(), 1u);
    // Only the prefix is checked, since the int thrown above carries no reason.
    EXPECT_THAT(engine.err[0], HasSubstr("sample app:"));
  }
}

TEST(AppHostTest, AHandlerThatThrowsStillAnswersTheHostOnce) {
  FakeEngine engine;
  AppHost host(&engine.api);
  host.SetHandler("c", [](const Bytes&, uint64_t) { throw std::runtime_error("handler broke"); });
  auto [handler, data] = engine.handlers.at("c");
  // A nonzero response id means the host awaits an answer, so the host must still respond, with no
  // bytes.
  EXPECT_NO_THROW(handler(nullptr, 0, 9, data));
  EXPECT_THAT(engine.responses, ElementsAre(std::make_pair(uint64_t{9}, Bytes())));
  ASSERT_EQ(engine.err.size(), 1u);
  EXPECT_THAT(engine.err[0], HasSubstr("handler broke"));

  // Without a response id the host expects no answer.
  engine.responses.clear();
  // Response id 0 takes the other path: nothing is answered.
  EXPECT_NO_THROW(handler(nullptr, 0, 0, data));
  EXPECT_THAT(engine.responses, IsEmpty());
}

}  // namespace
}  // namespace sample_app
