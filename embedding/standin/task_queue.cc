#include "embedding/standin/task_queue.h"

#include <utility>

namespace lattice_standin {

TaskQueue::TaskQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void TaskQueue::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

bool TaskQueue::Post(Task task) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      return false;
    }
    if (tasks_.empty()) {
      wake = wake_;
    }
    tasks_.push_back(std::move(task));
  }
  if (wake) {
    wake();
  }
  return true;
}

size_t TaskQueue::RunPending() {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(tasks_);
  }
  size_t ran = 0;
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    // A task may close the queue; what is left of the batch is then dropped,
    // exactly as if it had still been queued.
    if (closed()) {
      break;
    }
    task();
    ++ran;
  }
  return ran;
}

void TaskQueue::Close() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Tasks are destroyed outside the lock: what they hold may post again.
}

bool TaskQueue::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace lattice_standin
