/*
 * Implements Semaphore on a heap-allocated detail::CountingSemaphore held in the opaque handle_
 * and capped at kMaxCount. Wait passes -1 and TryWait passes 0, so all three waits go through one
 * timed call.
 */
#include "app/runtime/counting_semaphore_posix.h"
#include "app/runtime/semaphore.h"

namespace nimbus {
namespace {

detail::CountingSemaphore* State(void* handle) {
  return static_cast<detail::CountingSemaphore*>(handle);
}

}  // namespace

Semaphore::Semaphore(int initial_count)
    : handle_(new detail::CountingSemaphore(initial_count, kMaxCount)) {}

Semaphore::~Semaphore() { delete State(handle_); }

void Semaphore::Post() { State(handle_)->Post(); }

void Semaphore::Wait() { State(handle_)->Wait(-1); }

bool Semaphore::TryWait() { return State(handle_)->Wait(0); }

bool Semaphore::TimedWait(int milliseconds) { return State(handle_)->Wait(milliseconds); }

}  // namespace nimbus
