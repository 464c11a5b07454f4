// The callback module: hands work from any thread to one application thread.
//
// Callbacks are queued in a process-wide dispatcher and run later, first in
// first out, by whichever thread calls PollCallbacks; that thread becomes the
// callback thread (for good, even after the module shuts down), and work
// added from it runs at once instead of being queued.
//
// The module is reference counted. Initialize takes a reference (creating the
// dispatcher when the count was 0), Terminate gives one back, and every queued
// callback holds one until it is dispatched. When the count reaches 0 the
// dispatcher is destroyed and callbacks still queued are deleted unrun.
//
// Ownership: AddCallback and AddBlockingCallback take ownership of the
// callback. A handle returned by AddCallback is the address of the queued
// entry; it stays valid only while that entry is queued or being dispatched.
// A null handle means the callback already ran.
//
// Locks (all recursive): module mutex -> dispatcher queue mutex -> dispatcher
// execution mutex. Run is never called with any of them held, so a running
// callback may add, remove and poll callbacks itself; nor is a callback ever
// deleted with one of them held (removed, discarded, or with the
// dispatcher), so its destructor may use the module too, or wait for another
// thread that does.
//
// Failures: an exception thrown by a callback's Run is caught and logged at
// error level, and the callback is then deleted as if it had returned (which
// also releases a blocked AddBlockingCallback caller). Nothing is thrown to
// the callers of AddCallback, AddBlockingCallback or PollCallbacks, and the
// dispatch goes on with the next callback.
#ifndef APP_RUNTIME_CALLBACK_H_
#define APP_RUNTIME_CALLBACK_H_

#include <functional>

namespace nimbus {

class Mutex;
class Semaphore;

namespace callback {

// One unit of work; always owned and deleted through a Callback pointer.
class Callback {
 public:
  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;
  virtual ~Callback();
  virtual void Run() = 0;
};

// Wraps a callback for AddBlockingCallback: its destruction (after the run,
// or when it is removed or discarded unrun) posts the waiter's semaphore.
class BlockingCallback : public Callback {
 public:
  // Takes ownership of callback; semaphore belongs to the waiting thread.
  BlockingCallback(Callback* callback, Semaphore* semaphore);
  ~BlockingCallback() override;
  void Run() override;

 private:
  Callback* callback_;  // owned
  Semaphore* semaphore_;
};

// Runs callback, catching whatever it throws and logging it at error level
// as "<subject> threw an exception: <what>". Every runner of callbacks goes
// through here: their callers have state to restore after the run (flags,
// locks, references, the callback itself) and report failures in the log.
void RunReportingExceptions(Callback* callback, const char* subject);
// The same report, for runners of other kinds of callbacks: call it only
// from inside a catch handler, for the exception being handled.
void ReportCurrentException(const char* subject);

// Runs a copy of a function object. Running an empty one throws
// std::bad_function_call (caught and logged when the module runs it).
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(const std::function<void()>& function);
  ~CallbackStdFunction() override;
  void Run() override;

 private:
  std::function<void()> function_;
};

// One queued callback. Shared between the queue and a dispatching thread;
// destroying it deletes a callback that never ran.
class CallbackEntry {
 public:
  // Takes ownership of callback; mutex is the dispatcher's execution mutex.
  CallbackEntry(Callback* callback, Mutex* mutex);
  CallbackEntry(const CallbackEntry&) = delete;
  CallbackEntry& operator=(const CallbackEntry&) = delete;
  ~CallbackEntry();

  // Runs the callback (outside the lock), then deletes it. An exception from
  // Run is logged at error level, never passed on.
  void Execute() noexcept;
  // Deletes the callback unless it is running or gone; true if it deleted.
  bool DisableCallback();
  // Like DisableCallback, but hands the callback (or null) to the caller,
  // who deletes it once it holds no lock.
  Callback* TakeCallback();

 private:
  Callback* callback_;  // owned, may be null; guarded by *mutex_
  Mutex* mutex_;
  bool executing_;  // guarded by *mutex_
};

// Takes a module reference; creates the dispatcher when there was none.
void Initialize();
// True while the module holds at least one reference.
bool IsInitialized();
// Gives one reference back. With flush_all, also discards every queued
// callback unrun, together with the reference each of them held.
void Terminate(bool flush_all);

// Queues the callback (or runs it now on the callback thread, returning null).
void* AddCallback(Callback* callback);
// Queues the callback and blocks until it has run or has been discarded; on
// the callback thread it runs at once.
void AddBlockingCallback(Callback* callback);
// Deletes a queued callback unrun; one that is running is left to finish.
void RemoveCallback(void* callback_reference);
// Runs every queued callback on the calling thread, which becomes the
// callback thread.
void PollCallbacks();

}  // namespace callback
}  // namespace nimbus

#endif  // APP_RUNTIME_CALLBACK_H_
