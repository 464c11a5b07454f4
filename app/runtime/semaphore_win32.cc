/*
 * Maps Semaphore onto a Win32 semaphore object whose handle is held in handle_. TryWait and
 * TimedWait report true only for WAIT_OBJECT_0, so a time-out or a failed wait reads as false.
 */
#include <windows.h>

#include "app/runtime/semaphore.h"

namespace nimbus {

Semaphore::Semaphore(int initial_count)
    : handle_(CreateSemaphoreA(nullptr, initial_count, kMaxCount, nullptr)) {}

Semaphore::~Semaphore() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

void Semaphore::Post() { ReleaseSemaphore(handle_, 1, nullptr); }

void Semaphore::Wait() { WaitForSingleObject(handle_, INFINITE); }

bool Semaphore::TryWait() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

bool Semaphore::TimedWait(int milliseconds) {
  // A negative value cast to DWORD, such as -1, becomes 0xFFFFFFFF, which is INFINITE.
  return WaitForSingleObject(handle_, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace nimbus
