// ReferenceCountedFutureImpl: the future implementation of the Nimbus app
// core. It owns one backing per future (status, error, message, result data,
// context data, completion callbacks), counts the references that handles,
// futures and registered callbacks hold on it, and frees it with the last
// one. A backing goes from pending to complete once; completing it runs its
// callbacks, the single callback first, then the others in registration
// order, each with the implementation's mutex released, on the completing
// thread (or on the thread adding a callback to a complete future).
//
// A completion callback that throws is logged at error level
// ("Completion callback threw an exception: <what>") and counts as run: the
// callbacks after it, those of the proxies and SetReleaseWhenComplete's
// deletion go on. Nothing is thrown to the caller of Complete or of a
// callback's registration.
//
// User code (completion callbacks, the result filler of Complete, the delete
// functions of user, result and context data, and so the destructors of
// what function callbacks capture) never runs under a lock of the
// implementation: it may use and release Futures of any implementation, and
// wait for other threads that do. Delete functions run on the thread whose
// call let go of the last reference, before that call returns; one that
// throws is logged ("Delete function threw an exception: <what>").
//
// Last-result slots keep the most recent future of each operation (function
// index). LastResultProxy hands out a separate future that completes together
// with a still pending slot future and shares its result data. Each proxy
// holds a reference on the future it proxies; the proxied future's list of
// proxies holds none, so the proxied future goes with its last slot, handle,
// Future or proxy.
//
// Destruction may run while other threads still use Futures of this
// implementation (never its own operations): it detaches every Future
// (giving back its reference) and waits for calls that Futures began before
// they were detached, then detaches every FutureHandle still attached and
// frees every backing left, with a warning for each: release handles first.
// It must not be started from inside such a call (a completion callback run
// through Future::OnCompletion), which it would wait for.
//
// Locks: mutex_ (recursive) guards all backings and flags. A Future's own
// mutex comes before mutex_; mutex_ comes before a slot Future's mutex and
// the clean-up notifiers' mutexes. The destructor holds no lock of its own
// while the future notifier's sweep takes each Future's mutex. pin_mutex_ is
// taken last, inside any of these. Whatever runs user code while mutex_ is
// held (freeing a backing or a callback record) only retires the delete
// function; the thread runs it once its outermost hold of mutex_ ends.
#ifndef APP_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_
#define APP_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/cleanup_notifier.h"
#include "app/runtime/future.h"
#include "app/runtime/mutex.h"
#include "app/runtime/semaphore.h"

namespace nimbus {

struct CompletionCallbackRecord;
struct FutureBacking;

class ReferenceCountedFutureImpl : public detail::FutureApiInterface {
 public:
  explicit ReferenceCountedFutureImpl(size_t last_result_count);
  ~ReferenceCountedFutureImpl() override;

  // detail::FutureApiInterface
  void ReferenceFuture(const FutureHandle& handle) override;
  void ReleaseFuture(const FutureHandle& handle) override;
  FutureStatus GetFutureStatus(const FutureHandle& handle) const override;
  int GetFutureError(const FutureHandle& handle) const override;
  std::string GetFutureErrorMessage(const FutureHandle& handle) const override;
  const void* GetFutureResult(const FutureHandle& handle) const override;
  CallbackRegistration AddCompletionCallback(const FutureHandle& handle,
                                             CompletionCallback callback, void* user_data,
                                             UserDataDeleteFn user_data_delete_fn,
                                             bool single) override;
  void RemoveCompletionCallback(const FutureHandle& handle,
                                const CallbackRegistration& registration) override;
  CallbackRegistration AddCompletionCallbackFunction(
      const FutureHandle& handle, const std::function<void(const Future&)>& callback,
      bool single) override;
  bool RegisterFutureForCleanup(Future* future) override;
  void UnregisterFutureForCleanup(Future* future) override;
  void Pin() override;
  void Unpin() override;

  // Creates a pending future owning data (freed by data_delete_fn, which
  // must be set when data is). A function index within the slots also makes
  // it that slot's last result; -1 means none.
  FutureHandle Alloc(int function_index, void* data = nullptr,
                     UserDataDeleteFn data_delete_fn = nullptr);
  // Completes a pending future; fill_data, if set, receives the result data
  // first (unlocked; if it throws, the exception passes and the future stays
  // pending). Then runs the completion callbacks.
  void Complete(const FutureHandle& handle, int error, const char* error_msg,
                const std::function<void(void* data)>& fill_data = nullptr);
  void CompleteHandle(const FutureHandle& handle, int error, const char* error_msg);

  Future LastResult(int function_index) const;
  // For a pending slot future, a new future completing along with it.
  Future LastResultProxy(int function_index);

  // Attaches extra data to a future, freed with it by delete_context_data_fn.
  void SetContextData(const FutureHandle& handle, void* context_data,
                      UserDataDeleteFn delete_context_data_fn);

  bool IsRunningCallback() const;
  // Makes the implementation delete itself after its next Complete.
  void SetReleaseWhenComplete();
  // No future pending and no callback running.
  bool CanBeDestroyed() const;
  // References beyond those of the occupied last-result slots exist.
  bool HasOutsideReferences() const;

 private:
  friend struct FutureBacking;
  class Lock;
  class Unlocked;
  // User data whose delete function is still to run.
  struct Retired {
    UserDataDeleteFn delete_fn;
    void* data;
  };

  void AcquireMutex() const;
  // Lets go of mutex_; at the thread's outermost hold, then runs the delete
  // functions retired meanwhile.
  void ReleaseMutex() const;
  // The future notifier's cleanup function: detaches a Future without
  // calling into the implementation (its reference is given back afterwards).
  static void DetachFuture(void* future);
  // Returns once no Future holds a pin any more.
  void WaitForPins();

  // All below: caller holds mutex_.
  FutureBacking* Find(uint64_t id) const;
  // Queues delete_fn(data), if delete_fn is set, for when mutex_ is let go.
  void Retire(UserDataDeleteFn delete_fn, void* data) const;
  void RetireRecord(const CompletionCallbackRecord& record);
  void DropReference(uint64_t id);
  // Takes the backing (already out of the map) apart; its user data is
  // retired.
  void DestroyBacking(uint64_t id, std::unique_ptr<FutureBacking> backing);
  // Runs the backing's callbacks, releasing mutex_ (held once) around each.
  void RunCallbacks(uint64_t id);
  CallbackRegistration AddCallbackRecord(const FutureHandle& handle, CompletionCallback callback,
                                         void* user_data, UserDataDeleteFn user_data_delete_fn,
                                         bool single, bool owns_user_data);

  mutable Mutex mutex_;
  std::map<uint64_t, std::unique_ptr<FutureBacking>> backings_;  // mutex_
  uint64_t next_id_;                                             // mutex_
  std::vector<Future> last_results_;                             // mutex_
  CleanupNotifier future_cleanup_;                               // Futures registered for clean-up
  CleanupNotifier handle_cleanup_;                               // attached FutureHandles
  bool running_callback_;                                        // guarded by mutex_
  bool delete_after_completion_;                                 // guarded by mutex_
  mutable int lock_depth_;                // guarded by mutex_: holds of its owning thread
  mutable std::vector<Retired> retired_;  // guarded by mutex_; empty while unheld
  // Ids whose reference a Future detached by the destructor's sweep held;
  // written under future_cleanup_'s mutex, read by the destructor.
  std::vector<uint64_t> detached_ids_;
  Mutex pin_mutex_;
  int pins_;           // guarded by pin_mutex_: calls begun by attached Futures
  bool draining_;      // guarded by pin_mutex_: the destructor waits for pins_ 0
  Semaphore no_pins_;  // posted when pins_ drops to 0 while draining_
};

}  // namespace nimbus

#endif  // APP_RUNTIME_REFERENCE_COUNTED_FUTURE_IMPL_H_
