/*
 * Checks EventLoopThread's ordering, its Stop while a task runs, and Stop without Start. Tasks
 * posted before Start wait for the thread. Due time orders them, and posting order breaks ties.
 * Stop lets the running task end, destroys the queued tasks with what they captured, and makes
 * later posts fail.
 */
#include "embedding/standin/event_loop_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace lattice_standin {
namespace {

using std::chrono::milliseconds;

TEST(EventLoopThreadTest, RunsTasksOnItsOwnThreadByDueTimeThenPostingOrder) {
  EventLoopThread loop;
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> finished;
  auto record = [&](int value) {
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(value);
  };
  // Posted before Start: they wait for the thread.
  loop.Post([&] { record(3); }, milliseconds(60));
  // 1 and 2 are due at once and run in posting order. 3 is due at 60 ms and the finishing task at
  // 120 ms, so all three have run when the wait ends.
  loop.Post([&] { record(1); });
  loop.Post([&] { record(2); });
  loop.Post(
      [&] {
        EXPECT_TRUE(loop.RunsOnCurrentThread());
        finished.set_value();
      },
      milliseconds(120));
  EXPECT_FALSE(loop.RunsOnCurrentThread());
  loop.Start();
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopThreadTest, StopLetsTheRunningTaskFinishAndDropsTheRest) {
  EventLoopThread loop;
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<bool> first_finished{false};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> later_ran{false};
  loop.Post([&] {
    started.set_value();
    while (!release) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    first_finished = true;
  });
  // This task now holds the only owner of `held`, so `watch` expires only when Stop destroys it
  // unrun.
  loop.Post([&, held = std::move(held)] { later_ran = true; });
  loop.Start();
  started.get_future().wait();
  // Frees the running task 20 ms later, while Stop is already waiting to join the thread.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    release = true;
  });
  loop.Stop();
  releaser.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(later_ran);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(loop.Post([&] { later_ran = true; }));
}

TEST(EventLoopThreadTest, StopWithoutStartDropsQueuedTasks) {
  EventLoopThread loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  loop.Stop();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(loop.Post([] {}));
}

}  // namespace
}  // namespace lattice_standin
