/*
 * Tests FatalHandoff against a FakePlatform whose Terminate throws Terminated instead of ending
 * the process, so each Fail call comes back to the test as a caught exception carrying its exit
 * status. The fake counts wakes and late notices and records each wait, so a test can check which
 * steps Fail took and in what order. Its Wait returns at once, so the whole bound seems to pass
 * instantly.
 */
#include "crash_report/fatal_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace crash_report {
namespace {

// Ending the process throws instead, so that each call can be looked at.
struct Terminated {
  uint32_t exit_status;
};

// Records what the hand-off asks of the platform. `writer` is the thread
// that counts as the writer's.
class FakePlatform {
 public:
  // A default-constructed id matches no running thread, so no thread counts as the writer's until
  // a test sets `writer`.
  bool OnWriterThread() const { return std::this_thread::get_id() == writer; }
  void WakeWriter() { ++wakes; }
  void WriterLate() { ++late; }
  // Guarded by the mutex because the many-thread test calls Wait from eight threads at once.
  void Wait(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex);
    waits.push_back(milliseconds);
  }
  [[noreturn]] void Terminate(uint32_t exit_status) { throw Terminated{exit_status}; }

  std::thread::id writer;
  std::atomic<int> wakes{0};
  std::atomic<int> late{0};
  std::mutex mutex;
  std::vector<uint32_t> waits;
};

// Fails with `code` and returns the exit status the process ended with.
uint32_t FailWith(FatalHandoff<FakePlatform>& handoff, uint32_t code, std::atomic<int>* described) {
  // Fail never returns normally, so the catch is the only way out of this function.
  try {
    handoff.Fail(code, [&] {
      ++*described;
      // The code doubles as the exit status, so a returned status tells which caller's error was
      // claimed first.
      return FatalError{code, code, "fault", 42, nullptr};
    });
  } catch (const Terminated& terminated) {
    return terminated.exit_status;
  }
}

// Nothing here plays the writer, so after the fake wait the failing thread reports the writer late
// and ends with its own status.
TEST(FatalHandoffTest, TheFirstErrorIsDescribedWakesTheWriterAndEndsAfterTheBound) {
  FakePlatform platform;
  FatalHandoff<FakePlatform> handoff(&platform);
  std::atomic<int> described{0};
  // The writer never ends the process here: the bound does.
  EXPECT_EQ(FailWith(handoff, 0xC0000005, &described), 0xC0000005u);
  EXPECT_EQ(described, 1);
  EXPECT_EQ(platform.wakes, 1);
  EXPECT_EQ(platform.waits, std::vector<uint32_t>{kWriterBoundMs});
  EXPECT_EQ(kWriterBoundMs, 30000u);
  EXPECT_EQ(platform.late, 1) << "told once the bound is over";
  EXPECT_EQ(handoff.error().code, 0xC0000005u);
  EXPECT_EQ(handoff.error().thread_id, 42u);
}

// The second call finds the report claimed, skips describing and waking, waits the bound and ends
// with status 3, not its own.
TEST(FatalHandoffTest, LaterErrorsWaitTheBoundAndEndWithTheFirstStatus) {
  FakePlatform platform;
  FatalHandoff<FakePlatform> handoff(&platform);
  std::atomic<int> described{0};
  FailWith(handoff, 3, &described);
  EXPECT_EQ(FailWith(handoff, 0xC0000094, &described), 3u);
  EXPECT_EQ(described, 1) << "only the first error is reported";
  EXPECT_EQ(platform.wakes, 1);
  EXPECT_EQ(platform.late, 1) << "only the first error's thread speaks for the writer";
  EXPECT_EQ(platform.waits, (std::vector<uint32_t>{kWriterBoundMs, kWriterBoundMs}));
}

// Setting the writer after the first error stands for a second fault while the report is being
// written.
TEST(FatalHandoffTest, AFaultOnTheWriterThreadEndsTheProcessAtOnce) {
  // While writing: the first error's status, no wait.
  {
    FakePlatform platform;
    FatalHandoff<FakePlatform> handoff(&platform);
    std::atomic<int> described{0};
    FailWith(handoff, 0xC00000FD, &described);
    platform.writer = std::this_thread::get_id();
    // Cleared so that any wait seen afterwards can only come from the writer-thread call.
    platform.waits.clear();
    EXPECT_EQ(FailWith(handoff, 0xC0000005, &described), 0xC00000FDu);
    EXPECT_TRUE(platform.waits.empty());
    EXPECT_EQ(described, 1);
  }
  // Before any error (while preparing): its own status, nobody woken.
  {
    // Set before any error: Fail still claims the report, but ends on the writer check before
    // describe runs.
    FakePlatform platform;
    platform.writer = std::this_thread::get_id();
    FatalHandoff<FakePlatform> handoff(&platform);
    std::atomic<int> described{0};
    EXPECT_EQ(FailWith(handoff, 0xC0000005, &described), 0xC0000005u);
    EXPECT_EQ(described, 0);
    EXPECT_EQ(platform.wakes, 0);
    EXPECT_EQ(platform.late, 0);
    EXPECT_TRUE(platform.waits.empty());
  }
}

TEST(FatalHandoffTest, OfErrorsAtOnceOnManyThreadsExactlyOneIsReported) {
  FakePlatform platform;
  FatalHandoff<FakePlatform> handoff(&platform);
  std::atomic<int> described{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<uint32_t> statuses(8);
  for (uint32_t i = 0; i < statuses.size(); ++i) {
    // Each thread writes only its own element of `statuses`, so the vector needs no lock.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      statuses[i] = FailWith(handoff, 100 + i, &described);
    });
  }
  // Releasing all eight spinning threads together makes their compare-exchanges race for the
  // claim.
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(described, 1);
  EXPECT_EQ(platform.wakes, 1);
  const uint32_t reported = handoff.error().code;
  for (uint32_t status : statuses)
    EXPECT_EQ(status, reported) << "every thread ends with the first status";
}

}  // namespace
}  // namespace crash_report
