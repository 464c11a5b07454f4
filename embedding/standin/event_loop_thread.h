// EventLoopThread: one thread that runs posted tasks one at a time, in order
// of their due time (posting order among equals). It is the application
// thread of the engine.
//
// A task that throws is reported on standard error (guarded_call.h); the
// thread goes on with the next one.
//
// States: created (tasks may already be posted), started, stopped. Stop lets
// the running task finish, destroys the tasks not yet run and joins the
// thread; afterwards Post refuses. Stop must not be called from the loop's
// own thread.
#ifndef EMBEDDING_STANDIN_EVENT_LOOP_THREAD_H_
#define EMBEDDING_STANDIN_EVENT_LOOP_THREAD_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "embedding/standin/task_queue.h"
#include "embedding/standin/thread_sync.h"

namespace lattice_standin {

class EventLoopThread {
 public:
  EventLoopThread() = default;
  ~EventLoopThread();
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;

  // `first`, if given, runs on the thread before any posted task.
  void Start(Task first = nullptr);
  bool Post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void Stop();
  bool RunsOnCurrentThread() const;

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<Clock::time_point, uint64_t>;

  void Run(Task first);

  mutable Mutex mutex_;
  ConditionVariable wake_;
  std::map<Key, Task> tasks_;  // guarded by mutex_
  uint64_t next_sequence_ = 0;  // guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
  bool sleeping_ = false;       // guarded by mutex_: the loop waits on wake_
  std::thread thread_;
  std::thread::id thread_id_;   // guarded by mutex_
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_EVENT_LOOP_THREAD_H_
