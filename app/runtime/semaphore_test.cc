/*
 * Checks Semaphore's behaviour: non-blocking probes, the initial count, a time-out with no post,
 * an early return when another thread posts, and a balanced count under concurrent posters and
 * waiters. Elapsed times are measured on steady_clock.
 */
#include "app/runtime/semaphore.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`, truncated.
int ElapsedMs(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(SemaphoreTest, NonBlockingProbesTakeOnlyAvailableCounts) {
  struct Probe {
    const char* name;
    bool (*take)(Semaphore&);
  };
  const Probe probes[] = {
      {"TryWait", [](Semaphore& s) { return s.TryWait(); }},
      {"TimedWait(0)", [](Semaphore& s) { return s.TimedWait(0); }},
  };
  for (const Probe& probe : probes) {
    Semaphore semaphore(0);
    EXPECT_FALSE(probe.take(semaphore)) << probe.name;
    semaphore.Post();
    EXPECT_TRUE(probe.take(semaphore)) << probe.name;
    // The count is back to zero, so the probe consumed exactly the one posted count.
    EXPECT_FALSE(semaphore.TryWait()) << probe.name;
  }
}

TEST(SemaphoreTest, InitialCountIsAvailable) {
  Semaphore semaphore(3);
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(SemaphoreTest, TimedWaitWithoutPostTimesOut) {
  Semaphore semaphore(0);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(semaphore.TimedWait(300));
  // The kernel may round the time-out down by up to one timer tick.
  EXPECT_GE(ElapsedMs(start), 280);
}

TEST(SemaphoreTest, TimedWaitReturnsWhenAPostArrives) {
  Semaphore semaphore(0);
  // The poster blocks on this until the main thread has taken its start time, so the Post always
  // lands after `start`.
  Semaphore waiting(0);
  std::thread poster([&] {
    waiting.Wait();
    semaphore.Post();
  });
  const Clock::time_point start = Clock::now();
  waiting.Post();
  EXPECT_TRUE(semaphore.TimedWait(60000));
  // Far below the time-out, so the wait ended because of the post and not because the time ran
  // out.
  EXPECT_LT(ElapsedMs(start), 60000);
  poster.join();
  // TimedWait consumed the only post, so nothing is left.
  EXPECT_FALSE(semaphore.TryWait());
}

// Four posting threads give 4 × 500 = 2000 posts, which matches the four waiting threads' 2000
// waits, so every Wait returns and the count ends at zero.
TEST(SemaphoreTest, EveryPostWakesExactlyOneWait) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  Semaphore semaphore(0);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        semaphore.Wait();
        ++taken;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) semaphore.Post();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kThreads * kPerThread);
  EXPECT_FALSE(semaphore.TryWait());
}

}  // namespace
}  // namespace nimbus
