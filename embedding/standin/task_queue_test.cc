#include "embedding/standin/task_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lattice_standin {
namespace {

TEST(TaskQueueTest, WakesOncePerBatchAndRunsInOrder) {
  int wakes = 0;
  TaskQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.Post([&] { ran.push_back(1); });
  queue.Post([&] { ran.push_back(2); });
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.RunPending(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  queue.Post([&] { ran.push_back(3); });
  EXPECT_EQ(wakes, 2) << "a post into the emptied queue wakes the consumer again";
}

TEST(TaskQueueTest, TasksPostedWhileRunningWaitForTheNextRound) {
  int wakes = 0;
  TaskQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    queue.Post([&] { ran.push_back(2); });
  });
  EXPECT_EQ(queue.RunPending(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.RunPending(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(TaskQueueTest, CloseDropsPendingTasksAndRefusesNewOnes) {
  TaskQueue queue;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  queue.Post([held = std::move(held), &ran] { ran = true; });
  queue.Close();
  EXPECT_TRUE(watch.expired()) << "the dropped task is destroyed at Close";
  EXPECT_FALSE(queue.Post([&] { ran = true; }));
  EXPECT_EQ(queue.RunPending(), 0u);
  EXPECT_FALSE(ran);
}

TEST(TaskQueueTest, ATaskThatClosesTheQueueStopsTheRestOfItsBatch) {
  TaskQueue queue;
  bool second = false;
  queue.Post([&] { queue.Close(); });
  queue.Post([&] { second = true; });
  EXPECT_EQ(queue.RunPending(), 1u);
  EXPECT_FALSE(second);
}

TEST(TaskQueueTest, ATaskMayDestroyTheQueueThatRunsIt) {
  auto queue = std::make_unique<TaskQueue>();
  TaskQueue* raw = queue.get();
  bool after = false;
  raw->Post([&] { queue.reset(); });
  raw->Post([&] { after = true; });
  EXPECT_EQ(raw->RunPending(), 1u);
  EXPECT_EQ(queue, nullptr);
  EXPECT_FALSE(after);
}

TEST(TaskQueueTest, ATaskThatThrowsIsReportedAndTheRestOfItsBatchStillRuns) {
  TaskQueue queue;
  std::vector<int> ran;
  queue.Post([] { throw std::runtime_error("first broke"); });
  queue.Post([&] { ran.push_back(2); });
  testing::internal::CaptureStderr();
  size_t count = 0;
  EXPECT_NO_THROW(count = queue.RunPending());
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ran, (std::vector<int>{2}));
  EXPECT_THAT(error, testing::HasSubstr("first broke"));
}

// A consumer that runs the queue once per wake-up and never otherwise, like a
// message loop that gets one posted message per wake.
struct WakeDrivenConsumer {
  int wakes_owed = 0;
  std::function<void()> Wake() {
    return [this] { ++wakes_owed; };
  }
  size_t RunWoken(TaskQueue& queue) {
    size_t ran = 0;
    while (wakes_owed > 0) {
      --wakes_owed;
      ran += queue.RunPending();
    }
    return ran;
  }
};

TEST(TaskQueueTest, EveryQueuedTaskIsCoveredByAWakeWhateverTheOrderOfPostsAndSetWake) {
  // Steps: 'p' posts a task, 'w' sets the wake function, 'c' clears it,
  // 'r' lets the consumer run what it was woken for.
  const char* const orders[] = {
      "pw",     // posted before the platform layer existed
      "ppwp",   // and more posted after it did, into a queue that was not empty
      "pcpwp",  // the wake function removed and set again
      "wpcpw",  // a wake went out; then tasks posted while there was no wake function
      "wprpw",  // set again while the queue is empty
      "pwrpp",
  };
  for (const char* order : orders) {
    SCOPED_TRACE(order);
    WakeDrivenConsumer consumer;
    TaskQueue queue;
    int posted = 0;
    int ran = 0;
    for (const char* step = order; *step != '\0'; ++step) {
      switch (*step) {
        case 'p':
          ++posted;
          queue.Post([&] { ++ran; });
          break;
        case 'w':
          queue.SetWake(consumer.Wake());
          break;
        case 'c':
          queue.SetWake(nullptr);
          break;
        case 'r':
          consumer.RunWoken(queue);
          break;
      }
    }
    consumer.RunWoken(queue);
    EXPECT_EQ(ran, posted) << "a task was left in the queue with no wake-up to run it";
  }
}

// A task that runs a modal loop (a dialog shown from a host callback) makes
// the queue run from inside itself: the tasks queued before the ones posted
// meanwhile still run first.
TEST(TaskQueueTest, ARunFromInsideATaskKeepsTheOrderOfPosting) {
  WakeDrivenConsumer consumer;
  TaskQueue queue(consumer.Wake());
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    queue.Post([&] { ran.push_back(3); });
    consumer.RunWoken(queue);  // the modal loop
  });
  queue.Post([&] { ran.push_back(2); });
  consumer.RunWoken(queue);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// Producers on other threads post while the wake function is set and the
// consumer drains; each wake-up is one run, as with posted window messages.
TEST(TaskQueueTest, ConcurrentPostsAndALateWakeFunctionLoseNoTask) {
  constexpr int kProducers = 2;
  constexpr int kTasksEach = 2000;
  TaskQueue queue;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes_owed = 0;  // guarded by mutex
  std::atomic<int> ran{0};
  std::atomic<int> posted{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        queue.Post([&] { ++ran; });
        ++posted;
        if (i % 64 == 0) {
          std::this_thread::yield();
        }
      }
    });
  }
  // The platform layer comes once tasks already wait.
  while (posted == 0) {
    std::this_thread::yield();
  }
  queue.SetWake([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakes_owed;
    woken.notify_one();
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ran < kProducers * kTasksEach && std::chrono::steady_clock::now() < limit) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!woken.wait_until(lock, limit, [&] { return wakes_owed > 0; })) {
        break;
      }
      --wakes_owed;
    }
    queue.RunPending();
  }
  for (std::thread& producer : producers) {
    producer.join();
  }
  EXPECT_EQ(ran, kProducers * kTasksEach);
}

}  // namespace
}  // namespace lattice_standin
