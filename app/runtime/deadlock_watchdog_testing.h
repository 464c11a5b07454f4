// Test helper for code that could deadlock: a DeadlockWatchdog ends the
// process with a message naming the current test if its scope is not left
// within the limit. A deadlocked test would otherwise hang the whole suite,
// and its blocked threads could not be joined or cleaned up.
#ifndef APP_RUNTIME_DEADLOCK_WATCHDOG_TESTING_H_
#define APP_RUNTIME_DEADLOCK_WATCHDOG_TESTING_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace nimbus {
namespace testing {

class DeadlockWatchdog {
 public:
  explicit DeadlockWatchdog(std::chrono::seconds limit) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info == nullptr
                                 ? std::string("(no test)")
                                 : std::string(info->test_suite_name()) + "." + info->name();
    thread_ = std::thread([this, limit, name] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "%s: still blocked after %d s: deadlock\n", name.c_str(),
                     static_cast<int>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  DeadlockWatchdog(const DeadlockWatchdog&) = delete;
  DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;
  ~DeadlockWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace testing
}  // namespace nimbus

#endif  // APP_RUNTIME_DEADLOCK_WATCHDOG_TESTING_H_
