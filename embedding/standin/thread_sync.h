// Mutex and ConditionVariable: the locks the engine's threads hand work over
// with, in the platform's cheapest form.
//
// On Windows these are the slim reader/writer lock and the condition variable
// of the system, which Wine implements on futexes: a wait or a wake-up costs
// no round trip to the wineserver, unlike events, semaphores and the mingw
// runtime's pthread emulation (built on those) behind std::mutex and
// std::condition_variable. Elsewhere they are std::mutex and
// std::condition_variable, so that ThreadSanitizer sees them.
//
// Mutex is not recursive and meets BasicLockable (std::lock_guard works).
// A ConditionVariable is used with one Mutex, held by the caller of Wait,
// WaitUntil and (usually) NotifyOne. Waits may wake spuriously: callers check
// their condition in a loop. Neither object may be copied or moved.
#ifndef EMBEDDING_STANDIN_THREAD_SYNC_H_
#define EMBEDDING_STANDIN_THREAD_SYNC_H_

#include <chrono>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace lattice_standin {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class ConditionVariable;
#ifdef _WIN32
  void* lock_ = nullptr;  // an SRWLOCK: one pointer, zero when unlocked
#else
  std::mutex mutex_;
#endif
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // With `mutex` held: releases it while waiting and holds it again on return.
  void Wait(Mutex& mutex);
  void WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline);
  void NotifyOne();
  void NotifyAll();

 private:
#ifdef _WIN32
  void* condition_ = nullptr;  // a CONDITION_VARIABLE: one pointer, zero at rest
#else
  std::condition_variable condition_;
#endif
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_THREAD_SYNC_H_
