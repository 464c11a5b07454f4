/*
 * Implements a counting semaphore as a pthread mutex around a count with an upper limit, plus a
 * condition variable for waiters. Post adds one and wakes one waiter. Wait blocks without limit,
 * until a monotonic deadline, or not at all, and then takes one if any is left.
 */
#include "app/runtime/counting_semaphore_posix.h"

#include <cerrno>
#include <ctime>

namespace nimbus {
namespace detail {
namespace {

// Uses CLOCK_MONOTONIC to match the condition variable's clock set in the constructor. For 2500 ms
// from 7 s + 600,000,000 ns, the sum is 9 s + 1,100,000,000 ns, which carries to 10 s +
// 100,000,000 ns.
timespec DeadlineAfter(int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

CountingSemaphore::CountingSemaphore(int initial_count, int max_count)
    : count_(initial_count), max_count_(max_count) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&available_, &attr);
  pthread_condattr_destroy(&attr);
}

CountingSemaphore::~CountingSemaphore() {
  pthread_cond_destroy(&available_);
  pthread_mutex_destroy(&mutex_);
}

bool CountingSemaphore::Post() {
  pthread_mutex_lock(&mutex_);
  const bool added = count_ < max_count_;
  if (added) {
    ++count_;
    pthread_cond_signal(&available_);
  }
  pthread_mutex_unlock(&mutex_);
  return added;
}

bool CountingSemaphore::Wait(int timeout_ms) {
  pthread_mutex_lock(&mutex_);
  if (timeout_ms < 0) {
    while (count_ == 0) pthread_cond_wait(&available_, &mutex_);
  } else if (count_ == 0 && timeout_ms > 0) {
    const timespec deadline = DeadlineAfter(timeout_ms);
    while (count_ == 0) {
      // The count is checked again below, so a Post that lands right at the time-out is still
      // taken.
      if (pthread_cond_timedwait(&available_, &mutex_, &deadline) == ETIMEDOUT) break;
    }
  }
  const bool taken = count_ > 0;
  if (taken) --count_;
  pthread_mutex_unlock(&mutex_);
  return taken;
}

}  // namespace detail
}  // namespace nimbus
