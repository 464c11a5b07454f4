#include "app/runtime/callback.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/runtime/log_recorder_testing.h"
#include "app/runtime/stress_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace callback {
namespace {

using testing::LogRecorder;

// What happened to one callback.
struct Fate {
  std::atomic<int> runs{0};
  std::atomic<bool> deleted{false};
};

// Records its runs and its deletion in a Fate that outlives it.
class TracedCallback : public Callback {
 public:
  explicit TracedCallback(std::shared_ptr<Fate> fate, std::function<void()> work = nullptr)
      : fate_(std::move(fate)), work_(std::move(work)) {}
  ~TracedCallback() override { fate_->deleted = true; }
  void Run() override {
    fate_->runs++;
    if (work_) work_();
  }

 private:
  std::shared_ptr<Fate> fate_;
  std::function<void()> work_;
};

// A CallbackStdFunction that records its runs and its deletion like
// TracedCallback, so an empty one can be followed through the dispatcher.
class TracedStdFunction : public CallbackStdFunction {
 public:
  TracedStdFunction(std::shared_ptr<Fate> fate, const std::function<void()>& function)
      : CallbackStdFunction(function), fate_(std::move(fate)) {}
  ~TracedStdFunction() override { fate_->deleted = true; }
  void Run() override {
    fate_->runs++;
    CallbackStdFunction::Run();
  }

 private:
  std::shared_ptr<Fate> fate_;
};

// Callbacks that throw when run, and the error line each must leave.
struct ThrowingCase {
  const char* name;
  std::function<Callback*(std::shared_ptr<Fate>)> make;
  const char* logged;
};

std::vector<ThrowingCase> ThrowingCases() {
  return {
      {"empty CallbackStdFunction",
       [](std::shared_ptr<Fate> fate) {
         return new TracedStdFunction(std::move(fate), std::function<void()>());
       },
       "Callback threw an exception: bad_function_call"},
      {"std::exception",
       [](std::shared_ptr<Fate> fate) {
         return new TracedCallback(std::move(fate),
                                   [] { throw std::runtime_error("disk on fire"); });
       },
       "Callback threw an exception: disk on fire"},
      {"exception of another type",
       [](std::shared_ptr<Fate> fate) {
         return new TracedCallback(std::move(fate), [] { throw 42; });
       },
       "Callback threw an exception of unknown type"},
  };
}

// The module is process-wide, and the thread that polls becomes the callback
// thread for good. So every test polls on the test's main thread and queues
// from other threads, and leaves the module shut down.
class CallbackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(IsInitialized()) << "test left module references behind";
    EXPECT_EQ(recorder_.ProblemCount(), expected_problems_);
  }

  // Runs fn on a new thread and waits for it.
  static void OnOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

  // Queues a traced callback from another thread; returns its handle.
  static void* QueueTraced(const std::shared_ptr<Fate>& fate,
                           std::function<void()> work = nullptr) {
    void* handle = nullptr;
    OnOtherThread([&] { handle = AddCallback(new TracedCallback(fate, work)); });
    return handle;
  }

  // Checks that exactly one reference is held, and gives it back.
  void ExpectOneReferenceAndTerminate() {
    const int shut_down_warnings =
        recorder_.Count(kLogLevelWarning, "Callback module already shut down");
    ASSERT_TRUE(IsInitialized());
    Terminate(false);
    EXPECT_FALSE(IsInitialized()) << "more than one reference was held";
    EXPECT_EQ(recorder_.Count(kLogLevelWarning, "Callback module already shut down"),
              shut_down_warnings)
        << "no reference was held";
  }

  LogRecorder recorder_;
  int expected_problems_ = 0;
};

TEST_F(CallbackTest, PollWithNothingQueuedLeavesTheCountUnchanged) {
  Initialize();
  PollCallbacks();
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, PollWithoutModuleDoesNothing) {
  PollCallbacks();
  EXPECT_FALSE(IsInitialized());
}

TEST_F(CallbackTest, QueuedCallbacksRunInOrderAndGiveBackTheirReferences) {
  Initialize();
  std::vector<int> order;
  OnOtherThread([&] {
    AddCallback(new CallbackStdFunction([&] { order.push_back(1); }));
    AddCallback(new CallbackStdFunction([&] { order.push_back(2); }));
  });
  EXPECT_TRUE(order.empty()) << "ran before polling";
  PollCallbacks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, QueueingAloneInitializesTheModule) {
  auto fate = std::make_shared<Fate>();
  void* handle = QueueTraced(fate);
  EXPECT_NE(handle, nullptr);
  EXPECT_TRUE(IsInitialized());
  PollCallbacks();
  EXPECT_EQ(fate->runs, 1);
  EXPECT_TRUE(fate->deleted);
  EXPECT_FALSE(IsInitialized()) << "the last dispatched entry shuts down";
}

TEST_F(CallbackTest, AddOnTheCallbackThreadRunsAtOnce) {
  Initialize();
  PollCallbacks();  // this thread becomes the callback thread
  auto fate = std::make_shared<Fate>();
  EXPECT_EQ(AddCallback(new TracedCallback(fate)), nullptr);
  EXPECT_EQ(fate->runs, 1);
  EXPECT_TRUE(fate->deleted);

  auto blocking_fate = std::make_shared<Fate>();
  AddBlockingCallback(new TracedCallback(blocking_fate));  // must not block
  EXPECT_EQ(blocking_fate->runs, 1);
  EXPECT_TRUE(blocking_fate->deleted);
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, CallbackAddedByARunningCallbackRunsInThatRun) {
  Initialize();
  auto inner = std::make_shared<Fate>();
  auto outer = std::make_shared<Fate>();
  int inner_runs_seen_by_outer = -1;
  QueueTraced(outer, [&] {
    EXPECT_EQ(AddCallback(new TracedCallback(inner)), nullptr);
    inner_runs_seen_by_outer = inner->runs;
  });
  PollCallbacks();
  EXPECT_EQ(inner_runs_seen_by_outer, 1);
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, RemovedCallbackIsDeletedAtOnceAndCountedByTheNextPoll) {
  Initialize();
  auto removed = std::make_shared<Fate>();
  auto kept = std::make_shared<Fate>();
  void* handle = QueueTraced(removed);
  QueueTraced(kept);
  RemoveCallback(handle);
  EXPECT_TRUE(removed->deleted);
  EXPECT_FALSE(kept->deleted);
  PollCallbacks();
  EXPECT_EQ(removed->runs, 0);
  EXPECT_EQ(kept->runs, 1);
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, RemovingARunningCallbackLeavesItToFinish) {
  Initialize();
  auto fate = std::make_shared<Fate>();
  std::atomic<bool> started{false};
  std::atomic<bool> removal_done{false};
  bool deleted_during_run = true;
  void* handle = QueueTraced(fate, [&] {
    started = true;
    while (!removal_done) std::this_thread::yield();
    deleted_during_run = fate->deleted;
  });
  // The entry stays alive while it is dispatched, so its handle stays valid.
  std::thread remover([&] {
    while (!started) std::this_thread::yield();
    RemoveCallback(handle);
    removal_done = true;
  });
  PollCallbacks();
  remover.join();
  EXPECT_FALSE(deleted_during_run);
  EXPECT_EQ(fate->runs, 1);
  EXPECT_TRUE(fate->deleted);
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, TerminateFlushAllDiscardsQueuedCallbacksUnrun) {
  Initialize();
  std::vector<std::shared_ptr<Fate>> fates;
  for (int i = 0; i < 3; ++i) {
    fates.push_back(std::make_shared<Fate>());
    QueueTraced(fates.back());
  }
  Terminate(true);  // drops 1 + 3 references: all there were
  EXPECT_FALSE(IsInitialized());
  for (const auto& fate : fates) {
    EXPECT_EQ(fate->runs, 0);
    EXPECT_TRUE(fate->deleted);
  }
  // The queue was emptied first, so the dispatcher had nothing to report.
  EXPECT_EQ(recorder_.ProblemCount(), 0);
}

TEST_F(CallbackTest, DispatcherDestroyedWithPendingCallbacksWarns) {
  Initialize();
  auto first = std::make_shared<Fate>();
  auto second = std::make_shared<Fate>();
  QueueTraced(first);
  QueueTraced(second);
  Terminate(false);
  EXPECT_TRUE(IsInitialized()) << "the two queued entries hold references";
  Terminate(false);
  EXPECT_TRUE(IsInitialized());
  EXPECT_FALSE(first->deleted);
  Terminate(false);
  EXPECT_FALSE(IsInitialized());
  EXPECT_EQ(recorder_.Count(kLogLevelWarning,
                            "Callback dispatcher shut down with 2 pending "
                            "callbacks"),
            1);
  EXPECT_TRUE(first->deleted);
  EXPECT_TRUE(second->deleted);
  EXPECT_EQ(first->runs + second->runs, 0);
  expected_problems_ = 1;
}

TEST_F(CallbackTest, ReferenceMisuseIsReportedAndClamped) {
  Terminate(false);
  EXPECT_EQ(recorder_.Count(kLogLevelWarning, "Callback module already shut down"), 1);

  // Two entries hold the only two references; flushing drops three.
  QueueTraced(std::make_shared<Fate>());
  QueueTraced(std::make_shared<Fate>());
  Terminate(true);
  EXPECT_FALSE(IsInitialized());
  EXPECT_EQ(recorder_.Count(kLogLevelDebug, "WARNING: Callback module ref count = -1"), 1);
  // A later Initialize starts afresh.
  Initialize();
  ExpectOneReferenceAndTerminate();
  expected_problems_ = 1;
}

TEST_F(CallbackTest, BlockingCallerReturnsAfterTheRun) {
  Initialize();
  auto fate = std::make_shared<Fate>();
  std::atomic<bool> returned{false};
  int runs_seen_on_return = -1;
  std::thread caller([&] {
    AddBlockingCallback(new TracedCallback(fate));
    runs_seen_on_return = fate->runs;
    returned = true;
  });
  while (!returned) {
    PollCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
  EXPECT_EQ(runs_seen_on_return, 1);
  ExpectOneReferenceAndTerminate();
}

TEST_F(CallbackTest, BlockingCallerReturnsWhenItsCallbackIsDiscarded) {
  auto fate = std::make_shared<Fate>();
  std::thread caller([&] { AddBlockingCallback(new TracedCallback(fate)); });
  // Queueing takes the module reference and appends under the module mutex,
  // which Terminate takes too.
  while (!IsInitialized()) std::this_thread::yield();
  Terminate(true);  // one entry plus one: one more than held
  caller.join();
  EXPECT_EQ(fate->runs, 0);
  EXPECT_TRUE(fate->deleted);
  EXPECT_EQ(recorder_.Count(kLogLevelDebug, "WARNING: Callback module ref count = -1"), 1);
}

// A throwing callback must not wedge the dispatcher: it is logged and
// deleted, the callbacks queued after it still run, and every reference
// (its entry's and the poll's own) is given back.
TEST_F(CallbackTest, ThrowingCallbackIsLoggedDeletedAndTheDispatchGoesOn) {
  for (const ThrowingCase& c : ThrowingCases()) {
    Initialize();
    auto thrower = std::make_shared<Fate>();
    auto after = std::make_shared<Fate>();
    OnOtherThread([&] { AddCallback(c.make(thrower)); });
    QueueTraced(after);
    EXPECT_NO_THROW(PollCallbacks()) << c.name;
    EXPECT_EQ(thrower->runs, 1) << c.name;
    EXPECT_TRUE(thrower->deleted) << c.name << ": left marked as running";
    EXPECT_EQ(after->runs, 1) << c.name << ": the dispatch stopped";
    EXPECT_EQ(recorder_.Count(kLogLevelError, c.logged), 1) << c.name;
    ExpectOneReferenceAndTerminate();
    expected_problems_ += 1;
  }
}

// Run at once on the callback thread, a throwing callback is handled as if it
// had been dispatched: the caller, itself perhaps a running callback, goes on.
TEST_F(CallbackTest, ThrowingCallbackOnTheCallbackThreadIsLoggedAndDeleted) {
  struct Adder {
    const char* name;
    std::function<void(Callback*)> add;
  };
  const Adder adders[] = {
      {"AddCallback", [](Callback* callback) { EXPECT_EQ(AddCallback(callback), nullptr); }},
      {"AddBlockingCallback", [](Callback* callback) { AddBlockingCallback(callback); }},
      {"AddCallback from a running callback",
       [](Callback* callback) {
         auto outer = std::make_shared<Fate>();
         bool outer_went_on = false;
         QueueTraced(outer, [&] {
           AddCallback(callback);
           outer_went_on = true;
         });
         PollCallbacks();
         EXPECT_TRUE(outer_went_on);
         EXPECT_TRUE(outer->deleted);
       }},
  };
  for (const Adder& adder : adders) {
    for (const ThrowingCase& c : ThrowingCases()) {
      Initialize();
      PollCallbacks();  // this thread becomes the callback thread
      const int logged_before = recorder_.Count(kLogLevelError, c.logged);
      auto fate = std::make_shared<Fate>();
      EXPECT_NO_THROW(adder.add(c.make(fate))) << adder.name << ", " << c.name;
      EXPECT_EQ(fate->runs, 1) << adder.name << ", " << c.name;
      EXPECT_TRUE(fate->deleted) << adder.name << ", " << c.name;
      EXPECT_EQ(recorder_.Count(kLogLevelError, c.logged) - logged_before, 1)
          << adder.name << ", " << c.name;
      ExpectOneReferenceAndTerminate();
      expected_problems_ += 1;
    }
  }
}

TEST_F(CallbackTest, BlockingCallerReturnsWhenItsCallbackThrows) {
  Initialize();
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    AddBlockingCallback(new CallbackStdFunction(std::function<void()>()));
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    try {
      PollCallbacks();
    } catch (...) {
      ADD_FAILURE() << "PollCallbacks let the callback's exception through";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!returned) {
    caller.detach();  // blocked for good; joining would hang the suite
    FAIL() << "the blocking caller was never released";
  }
  caller.join();
  EXPECT_EQ(recorder_.Count(kLogLevelError, "Callback threw an exception: bad_function_call"), 1);
  ExpectOneReferenceAndTerminate();
  expected_problems_ = 1;
}

// On deletion, has a new thread queue a callback and waits a bounded time for
// the queueing to get through; the thread is joined by the test.
struct QueueingOnDeletion {
  std::atomic<bool> queued{false};
  bool queued_in_time = false;
  std::thread queuer;
  std::shared_ptr<Fate> queued_fate = std::make_shared<Fate>();
};

class QueuesOnDeletion : public Callback {
 public:
  explicit QueuesOnDeletion(std::shared_ptr<QueueingOnDeletion> state) : state_(std::move(state)) {}
  ~QueuesOnDeletion() override {
    std::shared_ptr<QueueingOnDeletion> state = state_;
    state->queuer = std::thread([state] {
      AddCallback(new TracedCallback(state->queued_fate));
      state->queued = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!state->queued && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state->queued_in_time = state->queued;
  }
  void Run() override { ADD_FAILURE() << "a discarded callback ran"; }

 private:
  std::shared_ptr<QueueingOnDeletion> state_;
};

// Deleting a callback calls out of the module: its destructor may even wait
// for another thread that uses the module. So callbacks that are removed or
// discarded unrun are deleted with no lock of the module held.
TEST_F(CallbackTest, RemovedAndDiscardedCallbacksAreDeletedUnlocked) {
  struct Case {
    const char* name;
    std::function<void(void* handle)> discard;  // gets rid of the queued callback
    int warnings;
  };
  const Case cases[] = {
      {"RemoveCallback",
       [](void* handle) {
         RemoveCallback(handle);
         Terminate(false);
       },
       0},
      {"Terminate(true)", [](void*) { Terminate(true); }, 0},
      {"last Terminate(false)",
       [](void*) {
         Terminate(false);
         Terminate(false);  // destroys the dispatcher with the entry queued
       },
       1},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<QueueingOnDeletion>();
    Initialize();
    void* handle = nullptr;
    OnOtherThread([&] { handle = AddCallback(new QueuesOnDeletion(state)); });
    c.discard(handle);
    state->queuer.join();
    EXPECT_TRUE(state->queued_in_time) << c.name << ": deleted under a module lock";
    PollCallbacks();  // runs what the deletion queued, and drops its reference
    EXPECT_EQ(state->queued_fate->runs, 1) << c.name;
    EXPECT_FALSE(IsInitialized()) << c.name;
    expected_problems_ += c.warnings;
  }
}

// Terminate(true) deletes the flushed callbacks with no lock held, one after
// the other. Meanwhile a poll on another thread may give back the last
// reference it knows of: the dispatcher, whose execution mutex every flushed
// entry still uses, must outlive the flush all the same. Here the first
// flushed callback's destructor lets the running callback finish and waits
// for the poll to return before the second flushed entry goes.
TEST_F(CallbackTest, FlushedCallbacksOutliveAPollThatEndsMeanwhile) {
  std::atomic<bool> running{false};
  std::atomic<bool> release_running{false};
  std::atomic<bool> poll_returned{false};
  struct WaitsForThePoll : Callback {
    WaitsForThePoll(std::atomic<bool>* release, std::atomic<bool>* returned)
        : release_running(release), poll_returned(returned) {}
    ~WaitsForThePoll() override {
      *release_running = true;
      while (!*poll_returned) std::this_thread::yield();
    }
    void Run() override { ADD_FAILURE() << "a flushed callback ran"; }
    std::atomic<bool>* release_running;
    std::atomic<bool>* poll_returned;
  };

  Initialize();  // given back by the flushing Terminate
  auto running_fate = std::make_shared<Fate>();
  auto last_fate = std::make_shared<Fate>();
  QueueTraced(running_fate, [&] {
    running = true;
    while (!release_running) std::this_thread::yield();
  });
  OnOtherThread([&] { AddCallback(new WaitsForThePoll(&release_running, &poll_returned)); });
  QueueTraced(last_fate);

  std::thread terminator([&] {
    while (!running) std::this_thread::yield();
    Terminate(true);
  });
  PollCallbacks();
  poll_returned = true;
  terminator.join();

  EXPECT_EQ(running_fate->runs, 1);
  EXPECT_EQ(last_fate->runs, 0);
  EXPECT_TRUE(last_fate->deleted);
}

TEST(CallbackStdFunctionTest, RunsItsFunctionAndRejectsAnEmptyOne) {
  int runs = 0;
  CallbackStdFunction counting([&] { ++runs; });
  counting.Run();
  counting.Run();
  EXPECT_EQ(runs, 2);
  CallbackStdFunction empty{std::function<void()>()};
  EXPECT_THROW(empty.Run(), std::bad_function_call);
}

// Producers queue plain and blocking callbacks and take and give back module
// references while this thread polls; callbacks on this thread remove other
// producers' callbacks that are still queued. Every callback must end up
// either run once or removed unrun, and deleted either way.
TEST_F(CallbackTest, StressAddRemovePollAndReferenceFromManyThreads) {
  const int kProducers = 6;
  const int kPerProducer = testing::StressCount(400);

  struct Removable {
    void* handle;
    std::shared_ptr<Fate> fate;
  };
  std::mutex removable_mutex;
  std::vector<Removable> removable;  // guarded by removable_mutex

  std::vector<std::shared_ptr<Fate>> all;
  std::mutex all_mutex;
  std::atomic<int> producers_done{0};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        auto fate = std::make_shared<Fate>();
        {
          std::lock_guard<std::mutex> lock(all_mutex);
          all.push_back(fate);
        }
        switch ((i + p) % 4) {
          case 0: {
            void* handle = AddCallback(new TracedCallback(fate));
            std::lock_guard<std::mutex> lock(removable_mutex);
            removable.push_back({handle, fate});
            break;
          }
          case 1:
            AddBlockingCallback(new TracedCallback(fate));
            break;
          case 2:
            Initialize();
            AddCallback(new TracedCallback(fate));
            Terminate(false);
            break;
          default:
            // Removes queued callbacks from the callback thread, where no
            // dispatch can free them meanwhile.
            AddCallback(new TracedCallback(fate, [&] {
              std::vector<Removable> batch;
              {
                std::lock_guard<std::mutex> lock(removable_mutex);
                batch.swap(removable);
              }
              for (const Removable& r : batch) {
                if (r.fate->runs == 0) RemoveCallback(r.handle);
              }
            }));
            break;
        }
      }
      producers_done++;
    });
  }

  Initialize();  // keeps the dispatcher while producers come and go
  while (producers_done < kProducers) PollCallbacks();
  for (auto& producer : producers) producer.join();
  PollCallbacks();
  ExpectOneReferenceAndTerminate();

  int ran = 0;
  int removed = 0;
  for (const auto& fate : all) {
    ASSERT_TRUE(fate->deleted);
    ASSERT_LE(fate->runs, 1);
    (fate->runs == 1 ? ran : removed)++;
  }
  EXPECT_EQ(ran + removed, kProducers * kPerProducer);
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace callback
}  // namespace nimbus
