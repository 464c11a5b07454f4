#include "embedding/standin/event_loop_thread.h"

#include "embedding/standin/guarded_call.h"

namespace lattice_standin {

EventLoopThread::~EventLoopThread() { Stop(); }

void EventLoopThread::Start(Task first) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || stopping_) {
    return;
  }
  thread_ = std::thread([this, first = std::move(first)]() mutable { Run(std::move(first)); });
  thread_id_ = thread_.get_id();
}

bool EventLoopThread::Post(Task task, std::chrono::milliseconds delay) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      return false;
    }
    tasks_.emplace(Key(Clock::now() + delay, next_sequence_++), std::move(task));
  }
  wake_.notify_one();
  return true;
}

void EventLoopThread::Stop() {
  std::map<Key, Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(tasks_);
  }
  // Dropped tasks are destroyed here, outside the lock.
}

bool EventLoopThread::RunsOnCurrentThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_id_ == std::this_thread::get_id();
}

void EventLoopThread::Run(Task first) {
  if (first) {
    GuardedCall("the application's entry function", first);
    first = nullptr;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) {
      return;
    }
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first.first > Clock::now()) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    GuardedCall("a task on the application thread", task);
    task = nullptr;  // destroyed before the lock is taken again
    lock.lock();
  }
}

}  // namespace lattice_standin
