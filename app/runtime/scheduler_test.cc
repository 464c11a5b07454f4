#include "app/runtime/scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/log_recorder_testing.h"
#include "app/runtime/stress_testing.h"
#include "app/runtime/tick_clock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace scheduler {
namespace {

using std::chrono::milliseconds;

// Waits (yielding) until done() holds or a generous limit passes.
template <typename Predicate>
bool Eventually(Predicate done, milliseconds limit = milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A callback that records its runs and deletion in a record outliving it.
struct Trace {
  std::atomic<int> runs{0};
  std::atomic<bool> deleted{false};
};

class TracedCallback : public callback::Callback {
 public:
  explicit TracedCallback(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  ~TracedCallback() override { trace_->deleted = true; }
  void Run() override { trace_->runs++; }

 private:
  std::shared_ptr<Trace> trace_;
};

// Holds the worker inside one request until released, so that requests
// scheduled meanwhile are all due when it picks the next one.
class WorkerGate {
 public:
  explicit WorkerGate(Scheduler& scheduler) {
    scheduler.Schedule([this] {
      entered_ = true;
      while (!open_) std::this_thread::sleep_for(milliseconds(1));
    });
    EXPECT_TRUE(Eventually([this] { return entered_.load(); }));
  }
  void Open() { open_ = true; }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> open_{false};
};

TEST(SchedulerTest, ZeroDelayRequestsRunInOrderOnOneWorkerThread) {
  Scheduler scheduler;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    scheduler.Schedule([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);
}

// With the worker held until every request is due, the run order is the
// queue order alone: earliest due first, ties in scheduling order.
TEST(SchedulerTest, DueRequestsRunEarliestDueFirstThenInSchedulingOrder) {
  struct Case {
    std::vector<uint64_t> delays;
    std::vector<int> expected_order;
  };
  const Case cases[] = {
      {{50, 10}, {1, 0}},
      {{0, 0, 0}, {0, 1, 2}},
      {{30, 0, 30, 10}, {1, 3, 0, 2}},
  };
  for (const Case& c : cases) {
    Scheduler scheduler;
    WorkerGate gate(scheduler);
    std::mutex mutex;
    std::vector<int> order;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      scheduler.Schedule(
          [&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(static_cast<int>(i));
          },
          c.delays[i]);
    }
    std::this_thread::sleep_for(milliseconds(80));  // all due now
    gate.Open();
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == c.delays.size();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, c.expected_order) << "first delay " << c.delays[0];
  }
}

TEST(SchedulerTest, NoRequestRunsBeforeItsDelay) {
  Scheduler scheduler;
  const uint64_t scheduled_at = TickCountMs();
  std::atomic<uint64_t> ran_at{0};
  scheduler.Schedule([&] { ran_at = TickCountMs(); }, 40);
  ASSERT_TRUE(Eventually([&] { return ran_at != 0; }));
  EXPECT_GE(ran_at - scheduled_at, 40u);
}

TEST(SchedulerTest, HugeDelayDoesNotWrapAround) {
  Scheduler scheduler;
  auto trace = std::make_shared<Trace>();
  RequestHandle never = scheduler.Schedule(new TracedCallback(trace), UINT64_MAX);
  std::atomic<bool> soon{false};
  scheduler.Schedule([&] { soon = true; }, 20);
  ASSERT_TRUE(Eventually([&] { return soon.load(); }));
  EXPECT_EQ(trace->runs, 0);
  EXPECT_TRUE(never.Cancel());
}

TEST(SchedulerTest, RepeatingRequestRunsUntilCancelled) {
  Scheduler scheduler;
  const uint64_t kRepeat = 30;
  std::mutex mutex;
  std::vector<uint64_t> run_times;
  RequestHandle handle = scheduler.Schedule(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        run_times.push_back(TickCountMs());
      },
      0, kRepeat);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return run_times.size() >= 4;
  }));
  EXPECT_TRUE(handle.Cancel());
  EXPECT_FALSE(handle.Cancel());
  EXPECT_TRUE(handle.IsCancelled());
  EXPECT_TRUE(handle.IsTriggered());

  size_t runs_at_cancel;
  {
    std::lock_guard<std::mutex> lock(mutex);
    runs_at_cancel = run_times.size();
    // Each run is due a full interval after the previous pick-up, which
    // came shortly before that run's own time stamp.
    for (size_t i = 1; i < run_times.size(); ++i) {
      EXPECT_GE(run_times[i] - run_times[i - 1], kRepeat / 2) << "run " << i;
    }
  }
  std::this_thread::sleep_for(milliseconds(3 * kRepeat));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(run_times.size(), runs_at_cancel) << "ran after Cancel";
}

// A repeating request is due again one interval after the worker picked it
// up, not after its run ended: a run that takes most of the interval does not
// stretch the period. The shortest gap between two starts shows which rule
// was followed (late wake-ups only ever lengthen a gap).
TEST(SchedulerTest, RepeatIntervalIsMeasuredFromThePickUp) {
  Scheduler scheduler;
  const uint64_t kRepeat = 200;
  const uint64_t kRunTime = 150;
  std::mutex mutex;
  std::vector<uint64_t> starts;
  RequestHandle handle = scheduler.Schedule(
      [&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          starts.push_back(TickCountMs());
        }
        std::this_thread::sleep_for(milliseconds(kRunTime));
      },
      0, kRepeat);
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return starts.size() >= 5;
      },
      milliseconds(30000)));
  EXPECT_TRUE(handle.Cancel());

  std::lock_guard<std::mutex> lock(mutex);
  uint64_t shortest = UINT64_MAX;
  for (size_t i = 1; i < starts.size(); ++i) {
    shortest = std::min(shortest, starts[i] - starts[i - 1]);
  }
  // From the pick-up: about kRepeat. From the end of the run: at least
  // kRepeat + kRunTime.
  EXPECT_LT(shortest, kRepeat + kRunTime / 2);
  EXPECT_GE(shortest, kRepeat / 2) << "a run came long before its due time";
}

// A request that throws must not take the worker thread (and so the process)
// down: it is logged, counts as run, repeats as usual, and later requests run.
TEST(SchedulerTest, ARequestThatThrowsIsLoggedAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string line;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("no disk"); },
       "Scheduled callback threw an exception: no disk"},
      {"other exception", [] { throw 42; },
       "Scheduled callback threw an exception of unknown type"},
      {"empty function", std::function<void()>(),
       "Scheduled callback threw an exception: bad_function_call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder log;
    Scheduler scheduler;
    std::atomic<int> throws{0};
    std::function<void()> body = c.body;
    RequestHandle repeating = scheduler.Schedule(
        [&throws, body] {
          throws++;
          body();
        },
        0, 1);
    std::atomic<bool> later{false};
    scheduler.Schedule([&later] { later = true; }, 5);
    EXPECT_TRUE(Eventually([&] { return later.load() && throws.load() >= 2; }));
    EXPECT_TRUE(repeating.Cancel() || repeating.IsTriggered());
    scheduler.Shutdown();
    EXPECT_GE(log.Count(kLogLevelError, c.line), 2);
  }
}

TEST(SchedulerTest, CancelDependsOnWhetherTheRequestRan) {
  Scheduler scheduler;
  auto waiting = std::make_shared<Trace>();
  RequestHandle waiting_handle = scheduler.Schedule(new TracedCallback(waiting), 40);
  EXPECT_TRUE(waiting_handle.Cancel());
  EXPECT_TRUE(waiting_handle.IsCancelled());

  auto done = std::make_shared<Trace>();
  RequestHandle done_handle = scheduler.Schedule(new TracedCallback(done));
  ASSERT_TRUE(Eventually([&] { return done_handle.IsTriggered(); }));
  EXPECT_FALSE(done_handle.Cancel());
  EXPECT_FALSE(done_handle.IsCancelled());

  // The cancelled request is dropped at its due time, unrun.
  ASSERT_TRUE(Eventually([&] { return waiting->deleted.load(); }));
  EXPECT_EQ(waiting->runs, 0);
  EXPECT_FALSE(waiting_handle.IsTriggered());
  EXPECT_EQ(done->runs, 1);
}

TEST(SchedulerTest, CancelDuringARunWaitsForItsEnd) {
  for (const uint64_t repeat : {uint64_t{0}, uint64_t{1000}}) {
    Scheduler scheduler;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    RequestHandle handle = scheduler.Schedule(
        [&] {
          started = true;
          std::this_thread::sleep_for(milliseconds(50));
          finished = true;
        },
        0, repeat);
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // A run that finished makes a one-off request uncancellable.
    EXPECT_EQ(handle.Cancel(), repeat != 0);
    EXPECT_TRUE(finished) << "Cancel returned during the run";
  }
}

TEST(SchedulerTest, ShutdownLeavesFutureRequestsUnrunAndIsIdempotent) {
  auto later = std::make_shared<Trace>();
  {
    Scheduler scheduler;
    scheduler.Schedule(new TracedCallback(later), 60 * 60 * 1000);
    scheduler.Shutdown();
    scheduler.Shutdown();
    EXPECT_FALSE(later->deleted) << "a queued request lives until destruction";
  }
  EXPECT_EQ(later->runs, 0);
  EXPECT_TRUE(later->deleted);
}

TEST(SchedulerTest, RequestsAlreadyDueAtShutdownStillRun) {
  Scheduler scheduler;
  WorkerGate gate(scheduler);
  std::vector<std::shared_ptr<Trace>> traces;
  for (int i = 0; i < 3; ++i) {
    traces.push_back(std::make_shared<Trace>());
    scheduler.Schedule(new TracedCallback(traces.back()));
  }
  std::thread stopper([&] { scheduler.Shutdown(); });
  std::this_thread::sleep_for(milliseconds(20));
  gate.Open();
  stopper.join();
  for (const auto& trace : traces) EXPECT_EQ(trace->runs, 1);
}

// An idle worker is waiting for a wake-up when a request is scheduled and
// Shutdown follows at once: it may see both wake-ups in one pass, and the
// request, due before Shutdown, must still run. Idle either with nothing
// queued or with a request due much later.
TEST(SchedulerTest, RequestDueAtShutdownRunsAlsoWhenTheWorkerWasIdle) {
  const int kRounds = testing::StressCount(200, 40);
  for (const bool later_request_queued : {false, true}) {
    int dropped = 0;
    for (int round = 0; round < kRounds; ++round) {
      Scheduler scheduler;
      auto first = std::make_shared<Trace>();
      scheduler.Schedule(new TracedCallback(first));
      if (later_request_queued) scheduler.Schedule([] {}, 60 * 60 * 1000);
      ASSERT_TRUE(Eventually([&] { return first->runs == 1; }));
      auto due = std::make_shared<Trace>();
      scheduler.Schedule(new TracedCallback(due));
      scheduler.Shutdown();
      if (due->runs != 1) ++dropped;
    }
    EXPECT_EQ(dropped, 0) << "of " << kRounds
                          << " rounds; later request queued: " << later_request_queued;
  }
}

TEST(SchedulerTest, ScheduleAfterShutdownNeverRuns) {
  auto trace = std::make_shared<Trace>();
  {
    Scheduler scheduler;
    scheduler.Shutdown();
    RequestHandle handle = scheduler.Schedule(new TracedCallback(trace));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(handle.IsTriggered());
  }
  EXPECT_EQ(trace->runs, 0);
  EXPECT_TRUE(trace->deleted);
}

// A repeat that is due again as soon as its run ends would keep the worker
// from ever waiting; Shutdown must still end it.
TEST(SchedulerTest, ShutdownEndsARepeatThatIsAlwaysDue) {
  Scheduler scheduler;
  std::atomic<int> runs{0};
  scheduler.Schedule(
      [&] {
        runs++;
        std::this_thread::sleep_for(milliseconds(3));
      },
      0, 1);
  ASSERT_TRUE(Eventually([&] { return runs >= 3; }));
  scheduler.Shutdown();
  const int runs_at_shutdown = runs;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(runs, runs_at_shutdown);
}

TEST(SchedulerTest, EmptyHandleRefusesEverything) {
  RequestHandle handle;
  EXPECT_FALSE(handle.Cancel());
  EXPECT_FALSE(handle.IsCancelled());
  EXPECT_FALSE(handle.IsTriggered());
}

// Many threads schedule one-off and repeating requests and cancel them while
// the worker runs them. A successful Cancel of a one-off request means it
// never runs; a refused one means it ran exactly once.
TEST(SchedulerTest, StressScheduleAndCancelFromManyThreads) {
  const int kThreads = 6;
  const int kPerThread = testing::StressCount(300);
  struct Outcome {
    std::shared_ptr<Trace> trace;
    RequestHandle handle;
    bool cancelled;
    bool repeats;
  };
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  auto scheduler = std::make_unique<Scheduler>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto trace = std::make_shared<Trace>();
        const bool repeats = i % 7 == 0;
        RequestHandle handle =
            scheduler->Schedule(new TracedCallback(trace), i % 3, repeats ? 1 : 0);
        bool cancelled = false;
        if (repeats || i % 2 == 0) cancelled = handle.Cancel();
        outcomes[t].push_back({trace, handle, cancelled, repeats});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Every one-off request that was not cancelled runs soon.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& list : outcomes) {
      for (const Outcome& o : list) {
        if (!o.repeats && !o.cancelled && o.trace->runs == 0) return false;
      }
    }
    return true;
  }));
  scheduler.reset();

  for (const auto& list : outcomes) {
    for (const Outcome& o : list) {
      ASSERT_TRUE(o.trace->deleted);
      if (o.repeats) {
        EXPECT_TRUE(o.cancelled) << "a repeating request is always cancellable";
        continue;
      }
      EXPECT_EQ(o.trace->runs, o.cancelled ? 0 : 1);
      EXPECT_EQ(o.handle.IsTriggered(), !o.cancelled);
    }
  }
}

}  // namespace
}  // namespace scheduler
}  // namespace nimbus
