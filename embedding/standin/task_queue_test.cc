#include "embedding/standin/task_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace lattice_standin
