// Scheduler: runs callbacks on one private worker thread, each after a delay
// and optionally again at a fixed interval.
//
// The worker is started by the first Schedule and joined by Shutdown (or the
// destructor). Due requests run one at a time, earliest due time first, ties
// in scheduling order. A repeating request's next due time is measured from
// the moment the worker picked it up, not from the end of its run. Requests
// already due when Shutdown is called still run; later ones never do, and are
// deleted unrun with the scheduler. Schedule after Shutdown queues a request
// that never runs. A callback that throws is logged at error level and counts
// as run (a repeating one repeats); the worker goes on.
//
// A RequestHandle shares the request's status block. Cancel, IsCancelled and
// IsTriggered wait while the request's callback runs (the worker holds the
// block's mutex for the run), so a callback must not query or cancel its own
// request, and must not shut its own scheduler down.
//
// Locks: the queue mutex and a status-block mutex are never held together;
// no scheduler lock but the request's status-block mutex is held during Run.
#ifndef APP_RUNTIME_SCHEDULER_H_
#define APP_RUNTIME_SCHEDULER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/runtime/callback.h"
#include "app/runtime/mutex.h"
#include "app/runtime/semaphore.h"

namespace nimbus {
namespace scheduler {

// Shared by a queued request and the handles of its caller.
struct RequestStatusBlock {
  explicit RequestStatusBlock(bool repeats) : mutex(Mutex::kNonRecursive), repeat(repeats) {}

  Mutex mutex;             // held by the worker while the callback runs
  bool cancelled = false;  // guarded by mutex
  bool triggered = false;  // guarded by mutex; set after each run
  const bool repeat;       // the request has a non-zero repeat interval
};

class RequestHandle {
 public:
  RequestHandle() = default;
  explicit RequestHandle(std::shared_ptr<RequestStatusBlock> status) : status_(std::move(status)) {}

  // Marks the request cancelled: true unless the handle is empty, the request
  // is cancelled already, or it does not repeat and has already run.
  bool Cancel();
  bool IsCancelled() const;
  bool IsTriggered() const;

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

// One queued request, owned by the queue or by the worker while it runs.
struct ScheduledRequest {
  uint64_t id;                                   // first request: 1
  std::shared_ptr<callback::Callback> callback;  // the work
  uint64_t delay;                                // ms before the first run
  uint64_t repeat;                               // ms between runs; 0 = once
  uint64_t due;                                  // TickCountMs of next run
  std::shared_ptr<RequestStatusBlock> status;
};

class Scheduler {
 public:
  Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Shuts down, then deletes the requests left in the queue unrun.
  ~Scheduler();

  // Takes ownership of callback, also when it throws: the first Schedule
  // starts the worker, which throws std::system_error if the system cannot
  // create a thread; the callback is then deleted unrun and nothing is queued.
  RequestHandle Schedule(callback::Callback* callback, uint64_t delay_ms = 0,
                         uint64_t repeat_ms = 0);
  RequestHandle Schedule(const std::function<void()>& callback, uint64_t delay_ms = 0,
                         uint64_t repeat_ms = 0);

  // Stops and joins the worker. Idempotent; never call it from the worker.
  void Shutdown();

 private:
  static void WorkerLoop(void* scheduler);
  void Run();

  Mutex queue_mutex_;
  std::unique_ptr<std::thread> worker_;  // guarded by queue_mutex_
  uint64_t last_id_ = 0;                 // guarded by queue_mutex_
  bool terminating_ = false;             // guarded by queue_mutex_
  uint64_t shutdown_at_ = 0;             // guarded by queue_mutex_; TickCountMs of Shutdown
  // Binary heap: earliest due on top, ties by id. Guarded by queue_mutex_.
  std::vector<std::unique_ptr<ScheduledRequest>> queue_;
  Semaphore wake_;  // posted whenever the worker must look at the queue
};

}  // namespace scheduler
}  // namespace nimbus

#endif  // APP_RUNTIME_SCHEDULER_H_
