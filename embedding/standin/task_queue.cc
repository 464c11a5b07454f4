#include "embedding/standin/task_queue.h"

#include <mutex>
#include <utility>

#include "embedding/standin/guarded_call.h"

namespace lattice_standin {

TaskQueue::TaskQueue(std::function<void()> wake) : state_(std::make_shared<State>()) {
  state_->wake = std::move(wake);
}

TaskQueue::~TaskQueue() { CloseState(*state_); }

void TaskQueue::SetWake(std::function<void()> wake) {
  std::lock_guard<Mutex> lock(state_->mutex);
  state_->wake = std::move(wake);
}

bool TaskQueue::Post(Task task) {
  std::function<void()> wake;
  {
    std::lock_guard<Mutex> lock(state_->mutex);
    if (state_->closed) {
      return false;
    }
    if (state_->tasks.empty()) {
      wake = state_->wake;
    }
    state_->tasks.push_back(std::move(task));
  }
  if (wake) {
    wake();
  }
  return true;
}

size_t TaskQueue::RunPending() {
  std::shared_ptr<State> state = state_;  // `this` may be gone after a task
  std::deque<Task> batch;
  {
    std::lock_guard<Mutex> lock(state->mutex);
    batch.swap(state->tasks);
  }
  size_t ran = 0;
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    // A task may close the queue; what is left of the batch is then dropped,
    // exactly as if it had still been queued.
    if (IsClosed(*state)) {
      break;
    }
    GuardedCall("a task on the platform thread", task);
    ++ran;
  }
  return ran;
}

void TaskQueue::Close() { CloseState(*state_); }

bool TaskQueue::closed() const { return IsClosed(*state_); }

bool TaskQueue::IsClosed(State& state) {
  std::lock_guard<Mutex> lock(state.mutex);
  return state.closed;
}

void TaskQueue::CloseState(State& state) {
  std::deque<Task> dropped;
  {
    std::lock_guard<Mutex> lock(state.mutex);
    state.closed = true;
    dropped.swap(state.tasks);
  }
  // Tasks are destroyed outside the lock: what they hold may post again.
}

}  // namespace lattice_standin
