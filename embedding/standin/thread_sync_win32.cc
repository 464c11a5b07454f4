/*
 * Builds Mutex and ConditionVariable on the system's SRW lock and condition variable. Each lives
 * in the class's one pointer-sized field, which starts at zero, the initial state of both system
 * objects. The static_asserts check that field's size, and AsLock and AsCondition reinterpret its
 * address. Mutex always takes the lock exclusively.
 */
#include "embedding/standin/thread_sync.h"

#include <windows.h>

namespace lattice_standin {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a CONDITION_VARIABLE is one pointer");

PSRWLOCK AsLock(void** storage) { return reinterpret_cast<PSRWLOCK>(storage); }
PCONDITION_VARIABLE AsCondition(void** storage) {
  return reinterpret_cast<PCONDITION_VARIABLE>(storage);
}

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(AsLock(&lock_)); }

void Mutex::unlock() { ReleaseSRWLockExclusive(AsLock(&lock_)); }

void ConditionVariable::Wait(Mutex& mutex) {
  SleepConditionVariableSRW(AsCondition(&condition_), AsLock(&mutex.lock_), INFINITE, 0);
}

void ConditionVariable::WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  // A deadline already past returns at once without sleeping, and the caller still holds the
  // mutex.
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return;
  }
  // Rounded up, so that the caller does not wake just before its deadline
  // and wait again for nothing.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE would mean no timeout at all, and a larger count would not fit a DWORD, so both are
  // clamped to INFINITE - 1. For example, 1.2 ms left rounds up to 2.
  const DWORD timeout = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  SleepConditionVariableSRW(AsCondition(&condition_), AsLock(&mutex.lock_), timeout, 0);
}

void ConditionVariable::NotifyOne() { WakeConditionVariable(AsCondition(&condition_)); }

void ConditionVariable::NotifyAll() { WakeAllConditionVariable(AsCondition(&condition_)); }

}  // namespace lattice_standin
