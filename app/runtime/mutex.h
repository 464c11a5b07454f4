// Mutex: the lock of the Nimbus app core, in one of two modes.
//
//  - kRecursive: owned by the thread that acquired it; that thread may
//    acquire it again and must release it as often as it acquired it. Only
//    the owner may release it. If the owner thread ends while holding it, the
//    next Acquire reports the abandonment at assert level (and then holds it).
//  - kNonRecursive: a binary semaphore without owner. Any thread may release
//    it, which is how one thread wakes another; the holder must never acquire
//    it again (that blocks for ever). A release while free changes nothing and
//    returns false.
//
// Only bit 0 of the mode is examined. On Windows the handle is a kernel mutex
// (recursive) or a semaphore with maximum count 1 (non-recursive); natively a
// robust recursive pthread mutex or a counting semaphore with maximum 1.
// Acquire reports a failed wait at assert level with a fixed text; if the
// installed log callback returns, Acquire returns as if it had succeeded.
//
// MutexLock acquires in its constructor and releases in its destructor.
#ifndef APP_RUNTIME_MUTEX_H_
#define APP_RUNTIME_MUTEX_H_

#include <cstdint>

namespace nimbus {

class Mutex {
 public:
  enum MutexMode : int32_t {
    kNonRecursive = 0,
    kRecursive = 1,
  };

  explicit Mutex(int32_t mode = kRecursive);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  void Acquire();
  // Returns the system's verdict (false: not held by the caller, or a
  // non-recursive mutex that was already free). Callers may ignore it.
  bool Release();

 private:
  bool recursive() const { return (mode_ & kRecursive) != 0; }

  void* handle_;  // Windows HANDLE, or the native lock state; may be null
  int32_t mode_;
};

class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Acquire(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_.Release(); }

 private:
  Mutex& mutex_;
};

namespace detail {
// The assert-level text written when Acquire's wait does not succeed.
extern const char kMutexAcquireFailedMessage[];
}  // namespace detail

}  // namespace nimbus

#endif  // APP_RUNTIME_MUTEX_H_
