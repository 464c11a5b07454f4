// CountingSemaphore: the native state behind Semaphore and the non-recursive
// Mutex. A count with a maximum, guarded by a pthread mutex, with waits on a
// condition variable bound to CLOCK_MONOTONIC so time-outs do not move with
// the wall clock.
#ifndef APP_RUNTIME_COUNTING_SEMAPHORE_POSIX_H_
#define APP_RUNTIME_COUNTING_SEMAPHORE_POSIX_H_

#include <pthread.h>

namespace nimbus {
namespace detail {

class CountingSemaphore {
 public:
  CountingSemaphore(int initial_count, int max_count);
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;
  ~CountingSemaphore();

  // Adds one unless the count is at its maximum (then returns false).
  bool Post();
  // Takes one count; a negative time-out waits without limit.
  bool Wait(int timeout_ms);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t available_;
  int count_;  // guarded by mutex_
  const int max_count_;
};

}  // namespace detail
}  // namespace nimbus

#endif  // APP_RUNTIME_COUNTING_SEMAPHORE_POSIX_H_
