// Test helpers for a FIFO where a regular file is expected (POSIX only).
// Opening a FIFO blocks until its other side is opened, so code that opens
// it without care hangs; these helpers turn such a hang into a test failure.
#ifndef APP_HEARTBEAT_FIFO_POSIX_TESTING_H_
#define APP_HEARTBEAT_FIFO_POSIX_TESTING_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace testing {

// Makes a FIFO at path; removes whatever is at path on destruction.
class ScopedFifo {
 public:
  explicit ScopedFifo(const std::string& path) : path_(path) {
    made_ = mkfifo(path.c_str(), 0600) == 0;
  }
  ScopedFifo(const ScopedFifo&) = delete;
  ScopedFifo& operator=(const ScopedFifo&) = delete;
  ~ScopedFifo() { unlink(path_.c_str()); }

  bool made() const { return made_; }
  // Whether path still names a FIFO.
  bool present() const {
    struct stat info;
    return lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  }

 private:
  std::string path_;
  bool made_;
};

// Runs operation on a thread of its own. Fails when it is still blocked
// after a deadline far beyond any real run; the FIFO is then opened from
// the other side, which releases a blocked open, so the test can go on.
inline ::testing::AssertionResult FinishesWithoutBlockingOn(
    const std::string& fifo, const std::function<void()>& operation) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread runner([&] {
    operation();
    finished.set_value();
  });
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    runner.join();
    return ::testing::AssertionSuccess();
  }
  // Read-write never blocks and satisfies blocked readers and writers alike.
  const int other_side = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  runner.join();
  if (other_side >= 0) close(other_side);
  return ::testing::AssertionFailure() << "blocked opening the FIFO " << fifo;
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_FIFO_POSIX_TESTING_H_
