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
  std::function<void()> now;
  {
    std::lock_guard<Mutex> lock(state_->mutex);
    wake.swap(state_->wake);  // the old one is destroyed outside the lock
    // Tasks may already wait with no wake-up on its way (none could be given
    // without a wake function, or the old one woke somebody else).
    if (!state_->tasks.empty() && state_->wake) {
      state_->woken = true;
      now = state_->wake;
    }
  }
  if (now) {
    now();
  }
}

bool TaskQueue::Post(Task task) {
  std::function<void()> wake;
  {
    std::lock_guard<Mutex> lock(state_->mutex);
    if (state_->closed) {
      return false;
    }
    state_->tasks.push_back(std::move(task));
    ++state_->posted;
    // Whether the queue was empty does not tell: a task posted while there
    // was no wake function leaves it non-empty with nobody woken.
    if (!state_->woken && state_->wake) {
      state_->woken = true;
      wake = state_->wake;
    }
  }
  if (wake) {
    wake();
  }
  return true;
}

size_t TaskQueue::RunPending() {
  std::shared_ptr<State> state = state_;  // `this` may be gone after a task
  uint64_t end = 0;
  {
    std::lock_guard<Mutex> lock(state->mutex);
    state->woken = false;  // tasks posted from now on need a wake-up of their own
    end = state->posted;
  }
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      // One at a time off the shared queue: a run from inside a task (a modal
      // loop) takes the next one in order, and a task that closes the queue
      // drops what is left.
      std::lock_guard<Mutex> lock(state->mutex);
      if (state->closed || state->taken >= end) {
        break;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
      ++state->taken;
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
    state.taken += state.tasks.size();
    dropped.swap(state.tasks);
  }
  // Tasks are destroyed outside the lock: what they hold may post again.
}

}  // namespace lattice_standin
