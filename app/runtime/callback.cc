#include "app/runtime/callback.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <thread>

#include "app/log.h"
#include "app/runtime/mutex.h"
#include "app/runtime/semaphore.h"

namespace nimbus {
namespace callback {

Callback::~Callback() = default;

void RunReportingExceptions(Callback* callback, const char* subject) {
  try {
    callback->Run();
  } catch (...) {
    ReportCurrentException(subject);
  }
}

void ReportCurrentException(const char* subject) {
  try {
    throw;
  } catch (const std::exception& e) {
    LogError("%s threw an exception: %s", subject, e.what());
  } catch (...) {
    LogError("%s threw an exception of unknown type", subject);
  }
}

BlockingCallback::BlockingCallback(Callback* callback, Semaphore* semaphore)
    : callback_(callback), semaphore_(semaphore) {}

BlockingCallback::~BlockingCallback() {
  semaphore_->Post();
  delete callback_;
}

void BlockingCallback::Run() { callback_->Run(); }

CallbackStdFunction::CallbackStdFunction(const std::function<void()>& function)
    : function_(function) {}

CallbackStdFunction::~CallbackStdFunction() = default;

void CallbackStdFunction::Run() { function_(); }

CallbackEntry::CallbackEntry(Callback* callback, Mutex* mutex)
    : callback_(callback), mutex_(mutex), executing_(false) {}

CallbackEntry::~CallbackEntry() { DisableCallback(); }

void CallbackEntry::Execute() noexcept {
  Callback* callback;
  {
    MutexLock lock(*mutex_);
    callback = callback_;
    if (callback == nullptr) return;
    executing_ = true;
  }
  // No lock held: the callback may add or remove callbacks itself. While
  // executing_ is set, RemoveCallback leaves the callback alone.
  RunReportingExceptions(callback, "Callback");
  {
    MutexLock lock(*mutex_);
    executing_ = false;
  }
  DisableCallback();
}

Callback* CallbackEntry::TakeCallback() {
  MutexLock lock(*mutex_);
  if (executing_) return nullptr;
  Callback* taken = callback_;
  callback_ = nullptr;
  return taken;
}

bool CallbackEntry::DisableCallback() {
  Callback* doomed = TakeCallback();
  delete doomed;  // outside the lock
  return doomed != nullptr;
}

namespace {

// The process-wide queue; exists while the module count is above zero.
class CallbackDispatcher {
 public:
  CallbackDispatcher() : queue_mutex_(Mutex::kRecursive), execution_mutex_(Mutex::kRecursive) {}
  CallbackDispatcher(const CallbackDispatcher&) = delete;
  CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

  ~CallbackDispatcher() {
    std::list<std::shared_ptr<CallbackEntry>> pending;
    {
      MutexLock lock(queue_mutex_);
      pending.swap(queue_);
    }
    if (!pending.empty()) {
      LogWarning("Callback dispatcher shut down with %d pending callbacks",
                 static_cast<int>(pending.size()));
    }
    // Back to front, with no lock held: deleting a callback calls out.
    while (!pending.empty()) pending.pop_back();
  }

  // Appends a callback; returns its entry's address as the handle.
  void* Enqueue(Callback* callback) {
    auto entry = std::make_shared<CallbackEntry>(callback, &execution_mutex_);
    MutexLock lock(queue_mutex_);
    queue_.push_back(entry);
    return entry.get();
  }

  // Pops every entry in turn and runs it with the queue unlocked. Returns the
  // number popped, disabled ones included.
  int DispatchCallbacks() {
    int dispatched = 0;
    MutexLock lock(queue_mutex_);
    while (!queue_.empty()) {
      std::shared_ptr<CallbackEntry> entry = queue_.front();
      queue_.pop_front();
      // Execute does not throw, so the lock is always taken back here.
      queue_mutex_.Release();
      entry->Execute();
      queue_mutex_.Acquire();
      entry.reset();
      ++dispatched;
    }
    return dispatched;
  }

  void Disable(void* callback_reference) {
    Callback* doomed;
    {
      // The queue lock keeps a dispatching thread from freeing the entry.
      MutexLock lock(queue_mutex_);
      doomed = static_cast<CallbackEntry*>(callback_reference)->TakeCallback();
    }
    delete doomed;  // unlocked: deleting a callback calls out
  }

  // Takes every queued entry off the queue, in order; the caller releases
  // them (deleting callbacks that never ran) before the dispatcher goes.
  std::list<std::shared_ptr<CallbackEntry>> TakeAll() {
    std::list<std::shared_ptr<CallbackEntry>> taken;
    MutexLock lock(queue_mutex_);
    taken.swap(queue_);
    return taken;
  }

 private:
  std::list<std::shared_ptr<CallbackEntry>> queue_;  // guarded by queue_mutex_
  Mutex queue_mutex_;
  // Guards callback_ and executing_ of every entry of this dispatcher.
  Mutex execution_mutex_;
};

// Created on first use and never freed, so that callbacks may still be added
// from static destructors.
Mutex& ModuleMutex() {
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}

// Written under the module mutex; read without it by IsInitialized,
// RemoveCallback and PollCallbacks, hence atomic.
std::atomic<int32_t> g_reference_count{0};
CallbackDispatcher* g_dispatcher = nullptr;  // guarded by the module mutex

// Written by PollCallbacks without a lock, read by AddCallback on any thread.
std::atomic<std::thread::id> g_callback_thread{std::thread::id()};
std::atomic<bool> g_callback_thread_known{false};

bool OnCallbackThread() {
  return g_callback_thread_known.load(std::memory_order_acquire) &&
         g_callback_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Takes a module reference and returns the dispatcher it keeps alive.
CallbackDispatcher* Reference() {
  MutexLock lock(ModuleMutex());
  Initialize();
  return g_dispatcher;
}

// Drops `count` references under the module mutex (which the caller may
// hold already). Returns the dispatcher detached when the count reached 0,
// for the caller to delete once it holds no lock of the module: its
// destruction deletes callbacks, whose destructors may call back into the
// module or wait for threads that do.
CallbackDispatcher* DropReferences(int count) {
  MutexLock lock(ModuleMutex());
  int32_t remaining = g_reference_count.load(std::memory_order_relaxed);
  if (remaining == 0) {
    LogWarning("Callback module already shut down");
    return nullptr;
  }
  remaining -= count;
  if (remaining < 0) {
    LogDebug("WARNING: Callback module ref count = %d", remaining);
    remaining = 0;
  }
  g_reference_count.store(remaining, std::memory_order_release);
  if (remaining != 0) return nullptr;
  CallbackDispatcher* doomed = g_dispatcher;
  g_dispatcher = nullptr;
  return doomed;
}

// For callers that hold no lock of the module.
void RemoveReferences(int count) { delete DropReferences(count); }

void* Enqueue(Callback* callback) {
  MutexLock lock(ModuleMutex());
  Initialize();  // held by the queued entry until it is dispatched
  return g_dispatcher->Enqueue(callback);
}

}  // namespace

void Initialize() {
  MutexLock lock(ModuleMutex());
  const int32_t count = g_reference_count.load(std::memory_order_relaxed);
  if (count == 0) g_dispatcher = new CallbackDispatcher();
  g_reference_count.store(count + 1, std::memory_order_release);
}

bool IsInitialized() { return g_reference_count.load(std::memory_order_acquire) > 0; }

void Terminate(bool flush_all) {
  std::list<std::shared_ptr<CallbackEntry>> flushed;
  {
    MutexLock lock(ModuleMutex());
    if (flush_all && g_dispatcher != nullptr) flushed = g_dispatcher->TakeAll();
  }
  // With no lock held, front to back. The references of the flushed entries
  // are given back only afterwards: they keep the dispatcher, whose execution
  // mutex the entries use, alive even if a poll on another thread gives back
  // every other reference meanwhile.
  const int references = 1 + static_cast<int>(flushed.size());
  while (!flushed.empty()) flushed.pop_front();
  RemoveReferences(references);
}

void* AddCallback(Callback* callback) {
  if (OnCallbackThread()) {
    RunReportingExceptions(callback, "Callback");
    delete callback;
    return nullptr;
  }
  return Enqueue(callback);
}

void AddBlockingCallback(Callback* callback) {
  if (OnCallbackThread()) {
    RunReportingExceptions(callback, "Callback");
    delete callback;
    return;
  }
  Semaphore done(0);
  Enqueue(new BlockingCallback(callback, &done));
  done.Wait();
}

void RemoveCallback(void* callback_reference) {
  if (g_reference_count.load(std::memory_order_acquire) <= 0) return;
  Reference()->Disable(callback_reference);
  RemoveReferences(1);
}

void PollCallbacks() {
  if (g_reference_count.load(std::memory_order_acquire) <= 0) return;
  CallbackDispatcher* dispatcher = Reference();
  g_callback_thread.store(std::this_thread::get_id(), std::memory_order_release);
  g_callback_thread_known.store(true, std::memory_order_release);
  const int dispatched = dispatcher->DispatchCallbacks();
  RemoveReferences(dispatched + 1);
}

}  // namespace callback
}  // namespace nimbus
