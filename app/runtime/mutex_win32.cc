#include <windows.h>

#include "app/log.h"
#include "app/runtime/mutex.h"

namespace nimbus {

Mutex::Mutex(int32_t mode) : handle_(nullptr), mode_(mode) {
  if (recursive()) {
    handle_ = CreateMutexA(nullptr, FALSE, nullptr);
  } else {
    handle_ = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  }
}

Mutex::~Mutex() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

void Mutex::Acquire() {
  // A failed wait (null or invalid handle) and WAIT_ABANDONED (the previous
  // owner thread ended while holding a recursive mutex) are both reported.
  const DWORD ret = WaitForSingleObject(handle_, INFINITE);
  if (ret != WAIT_OBJECT_0) LogAssert("%s", detail::kMutexAcquireFailedMessage);
}

bool Mutex::Release() {
  if (recursive()) return ReleaseMutex(handle_) != FALSE;
  return ReleaseSemaphore(handle_, 1, nullptr) != FALSE;
}

}  // namespace nimbus
