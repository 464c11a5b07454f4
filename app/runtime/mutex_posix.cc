#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "app/log.h"
#include "app/runtime/counting_semaphore_posix.h"
#include "app/runtime/mutex.h"

namespace nimbus {
namespace {

// A recursive pthread mutex, robust so that a holder thread that ends without
// releasing is reported to the next acquirer (EOWNERDEAD) instead of leaving
// every later waiter blocked, as a Windows mutex reports WAIT_ABANDONED.
//
// The owner and depth are tracked here so that a release by another thread
// fails without touching the pthread mutex (undefined for a non-owner), as
// ReleaseMutex fails with ERROR_NOT_OWNER.
struct RecursiveMutex {
  pthread_mutex_t mutex;
  std::atomic<std::thread::id> owner{};  // written only by the holder
  int depth = 0;                         // guarded by mutex
};

RecursiveMutex* NewRecursiveMutex() {
  auto* state = new RecursiveMutex;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const int ret = pthread_mutex_init(&state->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (ret != 0) {
    delete state;
    return nullptr;  // Acquire reports it
  }
  return state;
}

}  // namespace

Mutex::Mutex(int32_t mode) : handle_(nullptr), mode_(mode) {
  if (recursive()) {
    handle_ = NewRecursiveMutex();
  } else {
    handle_ = new detail::CountingSemaphore(1, 1);
  }
}

Mutex::~Mutex() {
  if (handle_ == nullptr) return;
  if (recursive()) {
    auto* state = static_cast<RecursiveMutex*>(handle_);
    pthread_mutex_destroy(&state->mutex);
    delete state;
  } else {
    delete static_cast<detail::CountingSemaphore*>(handle_);
  }
}

void Mutex::Acquire() {
  if (handle_ == nullptr) {
    LogAssert("%s", detail::kMutexAcquireFailedMessage);
    return;
  }
  if (!recursive()) {
    static_cast<detail::CountingSemaphore*>(handle_)->Wait(-1);
    return;
  }
  auto* state = static_cast<RecursiveMutex*>(handle_);
  const int ret = pthread_mutex_lock(&state->mutex);
  if (ret == 0 || ret == EOWNERDEAD) {
    if (ret == EOWNERDEAD) {
      // The caller now holds the mutex; the dead owner's depth is void.
      pthread_mutex_consistent(&state->mutex);
      state->depth = 0;
    }
    state->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++state->depth;
  }
  if (ret != 0) LogAssert("%s", detail::kMutexAcquireFailedMessage);
}

bool Mutex::Release() {
  if (handle_ == nullptr) return false;
  if (recursive()) {
    auto* state = static_cast<RecursiveMutex*>(handle_);
    if (state->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
      return false;
    }
    if (--state->depth == 0) state->owner.store(std::thread::id(), std::memory_order_relaxed);
    return pthread_mutex_unlock(&state->mutex) == 0;
  }
  return static_cast<detail::CountingSemaphore*>(handle_)->Post();
}

}  // namespace nimbus
