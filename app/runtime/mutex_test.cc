/*
 * Tests both Mutex modes across threads and the reporting of an abandoned recursive mutex through
 * the log callback. Contender runs one Acquire on its own thread and signals through a semaphore
 * once it holds the mutex. This lets a test show whether another thread can get the mutex within a
 * given time. The join in its destructor means each test must release the mutex before a Contender
 * leaves scope.
 */
#include "app/runtime/mutex.h"

#include <string>
#include <thread>
#include <vector>

#include "app/death_test_testing.h"
#include "app/log.h"
#include "app/runtime/semaphore.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

// Long enough for a thread that is not blocked to get through.
constexpr int kSettleMs = 50;

// Acquires on its own thread and posts `acquired` once it holds the mutex.
class Contender {
 public:
  explicit Contender(Mutex& mutex)
      : acquired_(0), thread_([this, &mutex] {
          mutex.Acquire();
          acquired_.Post();
          mutex.Release();
        }) {}
  // This blocks until the thread has acquired and released, so the mutex must be free before the
  // Contender is destroyed.
  ~Contender() { thread_.join(); }

  // A false result only shows that the thread did not get through within ms, which is why the
  // negative checks wait kSettleMs and the positive ones wait 10000.
  bool AcquiredWithin(int ms) { return acquired_.TimedWait(ms); }

 private:
  // acquired_ is declared before thread_, so it is constructed before the thread that posts to it
  // starts.
  Semaphore acquired_;
  std::thread thread_;
};

TEST(MutexTest, RecursiveMutexIsHeldUntilTheLastRelease) {
  Mutex mutex(Mutex::kRecursive);
  mutex.Acquire();
  mutex.Acquire();
  mutex.Acquire();
  Contender other(mutex);
  // Three acquires give a depth of 3, so the contender is let in only after the third release.
  EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(other.AcquiredWithin(10000));
}

TEST(MutexTest, OnlyTheOwnerReleasesARecursiveMutex) {
  Mutex mutex(Mutex::kRecursive);
  mutex.Acquire();
  bool released_elsewhere = true;
  // A release from a thread that is not the owner returns false and leaves the depth of 1 in
  // place, so the contender below stays blocked.
  std::thread([&] { released_elsewhere = mutex.Release(); }).join();
  EXPECT_FALSE(released_elsewhere);
  {
    Contender other(mutex);
    EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
    mutex.Release();
    EXPECT_TRUE(other.AcquiredWithin(10000));
  }
}

TEST(MutexTest, NonRecursiveMutexMayBeReleasedByAnotherThread) {
  Mutex mutex(Mutex::kNonRecursive);
  // The thread ends while holding the mutex, but a non-recursive mutex has no owner, so nothing is
  // abandoned and any thread may release it.
  std::thread([&] { mutex.Acquire(); }).join();
  Contender blocked(mutex);
  EXPECT_FALSE(blocked.AcquiredWithin(kSettleMs));
  bool released = false;
  std::thread([&] { released = mutex.Release(); }).join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(blocked.AcquiredWithin(10000));
}

TEST(MutexTest, ReleasingAFreeNonRecursiveMutexChangesNothing) {
  Mutex mutex(Mutex::kNonRecursive);
  // The count is already at its maximum of 1, so this release returns false and leaves it there.
  EXPECT_FALSE(mutex.Release());
  mutex.Acquire();
  // Had the extra release added a second count, this would get through.
  Contender other(mutex);
  EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(other.AcquiredWithin(10000));
}

TEST(MutexTest, OnlyBitZeroSelectsTheMode) {
  // 3 has bit 0 set: recursive, so a second Acquire on this thread returns.
  Mutex mutex(3);
  mutex.Acquire();
  mutex.Acquire();
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(mutex.Release());
  // The depth is 0 after two releases and the owner is cleared, so this thread no longer owns the
  // mutex.
  EXPECT_FALSE(mutex.Release());
}

TEST(MutexTest, EachModeExcludesOtherThreads) {
  for (int32_t mode : {Mutex::kRecursive, Mutex::kNonRecursive}) {
    Mutex mutex(mode);
    // Four threads each add 2000, so 8000 is reached only if no increment is lost.
    int counter = 0;  // deliberately plain: the mutex is its only guard
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          MutexLock lock(mutex);
          counter = counter + 1;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 8000) << "mode " << mode;
  }
}

typedef std::vector<std::string> Messages;

void CaptureAsserts(LogLevel level, const char* message, void* data) {
  if (level == kLogLevelAssert) static_cast<Messages*>(data)->push_back(message);
}

class AbandonedMutexTest : public ::testing::Test {
 protected:
  // Clears the capture callback, so no later message is pushed into a vector that belonged to a
  // finished test.
  void TearDown() override { SetLogCallback(nullptr, nullptr); }
};

TEST_F(AbandonedMutexTest, AcquireReportsAnOwnerThatEndedHoldingIt) {
  Messages asserts;
  SetLogCallback(CaptureAsserts, &asserts);
  Mutex mutex(Mutex::kRecursive);
  // The thread ends while holding the recursive mutex, so the next Acquire finds it abandoned.
  std::thread([&] { mutex.Acquire(); }).join();
  // CaptureAsserts returns instead of ending the process, so Acquire returns with this thread
  // holding the mutex.
  mutex.Acquire();
  ASSERT_EQ(asserts, Messages{"ret == ((((DWORD )0x00000000L) ) + 0 )"});
  // The reporting thread now holds the mutex and it works normally again.
  {
    Contender other(mutex);
    EXPECT_FALSE(other.AcquiredWithin(kSettleMs));
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(other.AcquiredWithin(10000));
  }
  // A normal acquire after the recovery adds no second message.
  mutex.Acquire();
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(asserts.size(), 1u);
}

TEST_F(AbandonedMutexTest, DefaultCallbackEndsTheProcess) {
  // No callback is installed here, so the report takes the default path. The block is expected to
  // end the process, with the fixed text after "ASSERT: " on stdout.
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(
      {
        Mutex mutex(Mutex::kRecursive);
        std::thread([&] { mutex.Acquire(); }).join();
        mutex.Acquire();
      },
      "ASSERT: ret == ((((DWORD )0x00000000L) ) + 0 )\n");
}

}  // namespace
}  // namespace nimbus
