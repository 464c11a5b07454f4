#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "app/runtime/scheduler.h"
#include "gtest/gtest.h"

namespace {

// Set to make the next thread start of this process fail, as when the system
// has no threads left to give.
std::atomic<bool> g_refuse_next_thread{false};

}  // namespace

// Replaces pthread_create for this test program; every call that is not to
// be refused goes on to the next definition (the sanitizer's or the C
// library's).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (g_refuse_next_thread.exchange(false)) return EAGAIN;
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

namespace nimbus {
namespace scheduler {
namespace {

// Notes its own deletion.
class DeletionFlag : public callback::Callback {
 public:
  explicit DeletionFlag(std::shared_ptr<std::atomic<bool>> deleted)
      : deleted_(std::move(deleted)) {}
  ~DeletionFlag() override { *deleted_ = true; }
  void Run() override {}

 private:
  std::shared_ptr<std::atomic<bool>> deleted_;
};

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

// The first Schedule owns its callback before it starts the worker: when the
// start fails, the callback is freed with the failed call, and the next
// Schedule tries again.
TEST(SchedulerThreadTest, FailedWorkerStartFreesTheCallback) {
  Scheduler scheduler;
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  g_refuse_next_thread = true;
  EXPECT_THROW(scheduler.Schedule(new DeletionFlag(deleted)), std::system_error);
  g_refuse_next_thread = false;
  EXPECT_TRUE(*deleted) << "the callback leaked";

  std::atomic<bool> ran{false};
  scheduler.Schedule([&] { ran = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ran && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ran) << "no worker after a failed start";
}

}  // namespace
}  // namespace scheduler
}  // namespace nimbus
