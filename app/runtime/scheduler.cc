#include "app/runtime/scheduler.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/runtime/tick_clock.h"

namespace nimbus {
namespace scheduler {
namespace {

// Heap order for std::push_heap/pop_heap: true when a runs after b, so the
// earliest due time (then the smallest id) sits on top.
bool RunsAfter(const std::unique_ptr<ScheduledRequest>& a,
               const std::unique_ptr<ScheduledRequest>& b) {
  if (a->due != b->due) return a->due > b->due;
  return a->id > b->id;
}

// The longest single wait; a request due later is looked at again after it.
constexpr uint64_t kMaxWaitMs = 0x7fffffff;

// The due time of a request that must never run.
constexpr uint64_t kNever = UINT64_MAX;

// now + delay, saturating: a huge delay means "never", not "at once".
uint64_t DueAfter(uint64_t now, uint64_t delay) {
  return delay > kNever - now ? kNever : now + delay;
}

}  // namespace

bool RequestHandle::Cancel() {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  if (status_->cancelled || (!status_->repeat && status_->triggered)) {
    return false;
  }
  status_->cancelled = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->cancelled;
}

bool RequestHandle::IsTriggered() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->triggered;
}

Scheduler::Scheduler() : queue_mutex_(Mutex::kRecursive), wake_(0) {}

Scheduler::~Scheduler() { Shutdown(); }

RequestHandle Scheduler::Schedule(callback::Callback* callback, uint64_t delay_ms,
                                  uint64_t repeat_ms) {
  // Owned before anything can throw (shared_ptr deletes it if its own
  // allocation fails), so that a failed start of the worker frees it.
  std::shared_ptr<callback::Callback> owned(callback);
  auto request = std::make_unique<ScheduledRequest>();
  request->callback = std::move(owned);
  request->delay = delay_ms;
  request->repeat = repeat_ms;
  request->status = std::make_shared<RequestStatusBlock>(repeat_ms != 0);
  RequestHandle handle(request->status);

  MutexLock lock(queue_mutex_);
  if (!worker_ && !terminating_) {
    // Throws std::system_error when the system has no thread to give; the
    // request is freed and the next Schedule tries again.
    worker_ = std::make_unique<std::thread>(&Scheduler::WorkerLoop, static_cast<void*>(this));
  }
  request->id = ++last_id_;
  // After Shutdown a request is never due: only those due before it run.
  request->due = terminating_ ? kNever : DueAfter(TickCountMs(), delay_ms);
  queue_.push_back(std::move(request));
  std::push_heap(queue_.begin(), queue_.end(), RunsAfter);
  wake_.Post();
  return handle;
}

RequestHandle Scheduler::Schedule(const std::function<void()>& callback, uint64_t delay_ms,
                                  uint64_t repeat_ms) {
  return Schedule(new callback::CallbackStdFunction(callback), delay_ms, repeat_ms);
}

void Scheduler::Shutdown() {
  std::unique_ptr<std::thread> worker;
  {
    MutexLock lock(queue_mutex_);
    if (terminating_) return;
    terminating_ = true;
    shutdown_at_ = TickCountMs();
    worker = std::move(worker_);
  }
  wake_.Post();
  if (worker) worker->join();
}

void Scheduler::WorkerLoop(void* scheduler) { static_cast<Scheduler*>(scheduler)->Run(); }

void Scheduler::Run() {
  for (;;) {
    const uint64_t now = TickCountMs();
    std::unique_ptr<ScheduledRequest> request;
    int wait_ms = -1;  // without limit while the queue is empty
    {
      MutexLock lock(queue_mutex_);
      // Once shutting down, what was due at Shutdown still runs, however
      // the wake-ups fell; then the worker ends.
      const uint64_t horizon = terminating_ ? shutdown_at_ : now;
      if (!queue_.empty() && queue_.front()->due <= horizon) {
        std::pop_heap(queue_.begin(), queue_.end(), RunsAfter);
        request = std::move(queue_.back());
        queue_.pop_back();
      } else if (terminating_) {
        return;
      } else if (!queue_.empty()) {
        wait_ms = static_cast<int>(std::min<uint64_t>(queue_.front()->due - now, kMaxWaitMs));
      }
    }

    if (!request) {
      if (wait_ms < 0) {
        wake_.Wait();
      } else {
        wake_.TimedWait(wait_ms);
      }
      // Any number of posts costs one pass over the queue.
      while (wake_.TryWait()) {
      }
      continue;
    }

    bool ran = false;
    {
      MutexLock lock(request->status->mutex);
      if (request->callback && !request->status->cancelled) {
        // An exception leaving the worker would end the process: it is logged
        // and the request counts as run.
        RunReportingExceptions(request->callback.get(), "Scheduled callback");
        request->status->triggered = true;
        ran = true;
      }
    }
    if (ran && request->repeat != 0) {
      MutexLock lock(queue_mutex_);
      // Once shutting down, a repeat is not queued again: the run it was in
      // (or about to start) at Shutdown is its last.
      if (!terminating_) {
        request->due = DueAfter(now, request->repeat);
        queue_.push_back(std::move(request));
        std::push_heap(queue_.begin(), queue_.end(), RunsAfter);
      }
    }
    // A request not queued again is freed here, outside every lock.
  }
}

}  // namespace scheduler
}  // namespace nimbus
