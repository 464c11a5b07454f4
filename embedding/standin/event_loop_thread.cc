#include "embedding/standin/event_loop_thread.h"

#include <mutex>

#include "embedding/standin/guarded_call.h"

namespace lattice_standin {

EventLoopThread::~EventLoopThread() { Stop(); }

void EventLoopThread::Start(Task first) {
  std::lock_guard<Mutex> lock(mutex_);
  if (thread_.joinable() || stopping_) {
    return;
  }
  thread_ = std::thread([this, first = std::move(first)]() mutable { Run(std::move(first)); });
  thread_id_ = thread_.get_id();
}

bool EventLoopThread::Post(Task task, std::chrono::milliseconds delay) {
  std::lock_guard<Mutex> lock(mutex_);
  if (stopping_) {
    return false;
  }
  tasks_.emplace(Key(Clock::now() + delay, next_sequence_++), std::move(task));
  // A busy loop finds the task when it looks again; only a sleeping one needs
  // waking. Notified under the lock: the loop cannot be between checking and
  // sleeping, and the object cannot be destroyed under the notification.
  if (sleeping_) {
    wake_.NotifyOne();
  }
  return true;
}

void EventLoopThread::Stop() {
  std::map<Key, Task> dropped;
  {
    std::lock_guard<Mutex> lock(mutex_);
    stopping_ = true;
    wake_.NotifyAll();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  {
    std::lock_guard<Mutex> lock(mutex_);
    dropped.swap(tasks_);
  }
  // Dropped tasks are destroyed here, outside the lock.
}

bool EventLoopThread::RunsOnCurrentThread() const {
  std::lock_guard<Mutex> lock(mutex_);
  return thread_id_ == std::this_thread::get_id();
}

void EventLoopThread::Run(Task first) {
  if (first) {
    GuardedCall("the application's entry function", first);
    first = nullptr;
  }
  std::unique_lock<Mutex> lock(mutex_);
  for (;;) {
    if (stopping_) {
      return;
    }
    if (tasks_.empty()) {
      sleeping_ = true;
      wake_.Wait(mutex_);
      sleeping_ = false;
      continue;
    }
    auto next = tasks_.begin();
    if (next->first.first > Clock::now()) {
      sleeping_ = true;
      wake_.WaitUntil(mutex_, next->first.first);
      sleeping_ = false;
      continue;
    }
    Task task = std::move(next->second);
    tasks_.erase(next);
    lock.unlock();
    GuardedCall("a task on the application thread", task);
    task = nullptr;  // destroyed before the lock is taken again
    lock.lock();
  }
}

}  // namespace lattice_standin
