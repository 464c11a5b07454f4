#include "embedding/standin/thread_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace lattice_standin {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ThreadSyncTest, AWaiterWakesForANotificationOrItsDeadline) {
  Mutex mutex;
  ConditionVariable condition;
  bool ready = false;  // guarded by mutex
  int seen = 0;        // guarded by mutex

  std::thread waiter([&] {
    std::lock_guard<Mutex> lock(mutex);
    while (!ready) {
      condition.Wait(mutex);
    }
    ++seen;
  });
  {
    std::lock_guard<Mutex> lock(mutex);
    ready = true;
    condition.NotifyOne();
  }
  waiter.join();
  EXPECT_EQ(seen, 1);

  // Nobody notifies: the deadline alone ends the wait, not before it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(20);
  {
    std::lock_guard<Mutex> lock(mutex);
    while (Clock::now() < deadline) {
      condition.WaitUntil(mutex, deadline);
    }
  }
  EXPECT_GE(Clock::now(), deadline);

  // A deadline already past returns at once, still holding the mutex.
  std::unique_lock<Mutex> lock(mutex);
  condition.WaitUntil(mutex, Clock::now() - std::chrono::seconds(1));
  lock.unlock();
  std::thread other([&] {
    std::lock_guard<Mutex> again(mutex);
    ++seen;
  });
  other.join();
  EXPECT_EQ(seen, 2);
}

TEST(ThreadSyncTest, NotifyAllWakesEveryWaiter) {
  Mutex mutex;
  ConditionVariable condition;
  bool go = false;  // guarded by mutex
  int woken = 0;    // guarded by mutex
  std::thread waiters[3];
  for (std::thread& waiter : waiters) {
    waiter = std::thread([&] {
      std::lock_guard<Mutex> lock(mutex);
      while (!go) {
        condition.Wait(mutex);
      }
      ++woken;
    });
  }
  {
    std::lock_guard<Mutex> lock(mutex);
    go = true;
    condition.NotifyAll();
  }
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(woken, 3);
}

}  // namespace
}  // namespace lattice_standin
