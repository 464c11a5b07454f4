/*
 * Builds Mutex and ConditionVariable on std::mutex and std::condition_variable. Wait and WaitUntil
 * adopt the caller's locked mutex for the wait, then release it again, so the caller keeps
 * ownership.
 */
#include "embedding/standin/thread_sync.h"

namespace lattice_standin {

void Mutex::lock() { mutex_.lock(); }

void Mutex::unlock() { mutex_.unlock(); }

void ConditionVariable::Wait(Mutex& mutex) {
  std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
  condition_.wait(lock);
  lock.release();  // the caller still holds it
}

void ConditionVariable::WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
  condition_.wait_until(lock, deadline);
  lock.release();
}

void ConditionVariable::NotifyOne() { condition_.notify_one(); }

void ConditionVariable::NotifyAll() { condition_.notify_all(); }

}  // namespace lattice_standin
