// TaskQueue: tasks handed to one thread from any thread.
//
// The consuming thread calls RunPending; producers call Post, and the wake
// function tells the consumer that work arrived. It is called, outside the
// lock, for the first task posted after the consumer last began a RunPending,
// so one wake-up per batch is enough; setting it while tasks wait calls it at
// once, so tasks posted before there was a wake function are not stranded.
// Close ends the queue for good: pending tasks are destroyed without running
// and later posts are refused.
//
// Tasks run in the order they were posted, also when a task makes the queue
// run from inside itself (a modal loop in a host callback): that inner run
// goes on with the tasks still waiting from the outer one.
//
// A task may close the queue or even destroy it (an engine shut down from
// one of its own callbacks): RunPending then stops after that task and never
// touches the destroyed object again. A task that throws is reported on
// standard error (guarded_call.h) and the rest of its batch still runs.
#ifndef EMBEDDING_STANDIN_TASK_QUEUE_H_
#define EMBEDDING_STANDIN_TASK_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "embedding/standin/thread_sync.h"

namespace lattice_standin {

using Task = std::function<void()>;

class TaskQueue {
 public:
  explicit TaskQueue(std::function<void()> wake = {});
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Replaces the wake function (empty: none); wakes at once when tasks wait.
  void SetWake(std::function<void()> wake);

  // False when the queue is closed; the task is then destroyed unrun.
  bool Post(Task task);

  // Runs the tasks queued at the time of the call, in order; tasks they post
  // wait for the next call. Returns how many this call ran.
  size_t RunPending();

  void Close();
  bool closed() const;

 private:
  // Shared with a running RunPending, which may outlive the queue object.
  struct State {
    Mutex mutex;
    std::function<void()> wake;  // guarded by mutex (called without it)
    std::deque<Task> tasks;      // guarded by mutex
    uint64_t posted = 0;         // guarded by mutex: tasks ever queued
    uint64_t taken = 0;          // guarded by mutex: tasks ever taken off the front
    bool woken = false;          // guarded by mutex: woken since a RunPending began
    bool closed = false;         // guarded by mutex
  };

  static bool IsClosed(State& state);
  static void CloseState(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_TASK_QUEUE_H_
