#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/runtime/scheduler.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace scheduler {
namespace {

// Threads of this process, as the kernel lists them.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

TEST(SchedulerThreadTest, WorkerStartsWithTheFirstScheduleOnly) {
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  Scheduler scheduler;
  EXPECT_EQ(ThreadCount(), before) << "constructing started a thread";

  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) scheduler.Schedule([&] { runs++; });
  while (runs < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ThreadCount(), before + 1);

  scheduler.Shutdown();
  // A joined thread may linger in the listing for a moment while the kernel
  // finishes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ThreadCount() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ThreadCount(), before) << "the worker was not joined";
}

}  // namespace
}  // namespace scheduler
}  // namespace nimbus
