// TaskQueue: tasks handed to one thread from any thread.
//
// The consuming thread calls RunPending; producers call Post, and the wake
// function (given at construction) tells the consumer that work arrived: it
// is called, outside the lock, whenever a task lands in an empty queue, so one
// wake-up per batch is enough. Close ends the queue for good: pending tasks are
// destroyed without running and later posts are refused.
//
// A task may close the queue or even destroy it (an engine shut down from
// one of its own callbacks): RunPending then stops after that task and never
// touches the destroyed object again. A task that throws is reported on
// standard error (guarded_call.h) and the rest of its batch still runs.
#ifndef EMBEDDING_STANDIN_TASK_QUEUE_H_
#define EMBEDDING_STANDIN_TASK_QUEUE_H_

#include <cstddef>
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

  // Replaces the wake function; call before the first Post that needs it.
  void SetWake(std::function<void()> wake);

  // False when the queue is closed; the task is then destroyed unrun.
  bool Post(Task task);

  // Runs the tasks queued at the time of the call, in order; tasks they post
  // wait for the next call. Returns how many ran.
  size_t RunPending();

  void Close();
  bool closed() const;

 private:
  // Shared with a running RunPending, which may outlive the queue object.
  struct State {
    Mutex mutex;
    std::function<void()> wake;  // guarded by mutex (called without it)
    std::deque<Task> tasks;      // guarded by mutex
    bool closed = false;         // guarded by mutex
  };

  static bool IsClosed(State& state);
  static void CloseState(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_TASK_QUEUE_H_
