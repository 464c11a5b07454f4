// Futures: small copyable objects naming one pending-or-finished result that
// a future implementation (see reference_counted_future_impl.h) keeps.
//
// FutureHandle names a future by id. A handle attached to an implementation
// (api set) holds one reference on the future's backing and is registered in
// the implementation's handle cleanup notifier, so that the implementation's
// destruction detaches it (api becomes null) instead of leaving it dangling.
// The default handle {0, null} is the invalid handle.
//
// Future is what callers hold: it reads status, error, message and result,
// and adds completion callbacks. An attached Future holds its own reference
// and is registered for clean-up with the implementation; released, moved
// from or cut loose by the implementation's destruction, it is detached and
// never touches the implementation again. Futures may be used and released
// on any thread, also while their implementation is being destroyed.
//
// Locks: each Future guards api_ and handle_ with its own non-recursive
// mutex. Lock order: the Future's mutex, then the implementation's. While
// holding its mutex a Future only makes calls that take no other lock but
// the implementation's mutex (queries, references). Everything else
// (registering, releasing, callbacks) is called after letting go of it, with
// the implementation pinned (Pin/Unpin) so that it cannot be freed meanwhile;
// the pin is taken while the mutex is still held and the Future attached.
//
// All access to an implementation goes through detail::FutureApiInterface.
#ifndef APP_RUNTIME_FUTURE_H_
#define APP_RUNTIME_FUTURE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "app/runtime/mutex.h"

namespace nimbus {

enum FutureStatus : int32_t {
  kFutureStatusComplete = 0,
  kFutureStatusPending = 1,
  kFutureStatusInvalid = 2,  // no such future (any more)
};

class Future;

namespace detail {
class FutureApiInterface;
}  // namespace detail

// Called once a future completes, with that future and the user data.
typedef void (*CompletionCallback)(const Future* future, void* user_data);
typedef void (*UserDataDeleteFn)(void* user_data);

// Identifies one registered completion callback, for its removal. All null:
// nothing is registered (an unknown future, or the callback already ran).
struct CallbackRegistration {
  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  UserDataDeleteFn user_data_delete_fn = nullptr;

  bool IsEmpty() const {
    return callback == nullptr && user_data == nullptr && user_data_delete_fn == nullptr;
  }
};

class FutureHandle {
 public:
  constexpr FutureHandle() : id_(0), api_(nullptr) {}
  // With api set, takes a reference on the backing and registers for
  // clean-up; with api null, only names the future.
  FutureHandle(uint64_t id, detail::FutureApiInterface* api);
  FutureHandle(const FutureHandle& other);
  FutureHandle& operator=(const FutureHandle& other);
  FutureHandle(FutureHandle&& other) noexcept;
  FutureHandle& operator=(FutureHandle&& other) noexcept;
  ~FutureHandle() { Detach(); }

  // Unregisters and gives the reference back; api becomes null.
  void Detach();

  uint64_t id() const { return id_; }
  detail::FutureApiInterface* api() const { return api_; }
  bool IsValid() const { return id_ != 0; }

 private:
  static void Cleanup(void* handle);
  void Register();
  void Unregister();

  uint64_t id_;
  detail::FutureApiInterface* api_;  // null: detached
};

class Future {
 public:
  Future();
  // Attaches to the future named by handle (its id is all that is used).
  Future(detail::FutureApiInterface* api, const FutureHandle& handle);
  Future(const Future& other);
  Future& operator=(const Future& other);
  Future(Future&& other) noexcept;
  Future& operator=(Future&& other) noexcept;
  ~Future() { Release(); }

  // Gives the reference back; the Future becomes invalid.
  void Release();

  FutureStatus Status() const;
  // -1 and "Invalid Future" for an invalid future.
  int Error() const;
  std::string ErrorMessage() const;
  // The result data once complete; null before, or when there is none.
  const void* ResultData() const;
  template <typename T>
  const T* Result() const {
    return static_cast<const T*>(ResultData());
  }

  // Runs callback(this future, user_data) on completion, or at once on this
  // thread if already complete (then the returned registration is empty).
  // An exception it throws is logged, never passed on. user_data_delete_fn,
  // if set, frees user_data after the run or on removal, with no lock of the
  // implementation held. single: replaces this future's previous single
  // callback.
  CallbackRegistration OnCompletion(CompletionCallback callback, void* user_data,
                                    UserDataDeleteFn user_data_delete_fn,
                                    bool single = false) const;
  CallbackRegistration OnCompletion(const std::function<void(const Future&)>& callback,
                                    bool single = false) const;
  void RemoveOnCompletion(const CallbackRegistration& registration) const;

 private:
  friend class ReferenceCountedFutureImpl;

  // Takes over other's attachment; this one is detached.
  void TakeFrom(Future& other);
  // Attaches to handle's future, taking over a reference the caller added
  // (api pinned by the caller): registers for clean-up, or, when the
  // implementation is already being torn down, gives the reference back.
  void Attach(detail::FutureApiInterface* api, const FutureHandle& handle);

  mutable Mutex mutex_;
  detail::FutureApiInterface* api_;  // guarded by mutex_; null: released
  FutureHandle handle_;              // guarded by mutex_; names the future, never attached
};

namespace detail {

// The operations every future implementation offers.
class FutureApiInterface {
 public:
  virtual ~FutureApiInterface();

  // Adds a reference; only for a handle whose backing exists.
  virtual void ReferenceFuture(const FutureHandle& handle) = 0;
  // Drops a reference; the backing goes with its last one.
  virtual void ReleaseFuture(const FutureHandle& handle) = 0;
  virtual FutureStatus GetFutureStatus(const FutureHandle& handle) const = 0;
  virtual int GetFutureError(const FutureHandle& handle) const = 0;
  virtual std::string GetFutureErrorMessage(const FutureHandle& handle) const = 0;
  virtual const void* GetFutureResult(const FutureHandle& handle) const = 0;
  virtual CallbackRegistration AddCompletionCallback(const FutureHandle& handle,
                                                     CompletionCallback callback, void* user_data,
                                                     UserDataDeleteFn user_data_delete_fn,
                                                     bool single) = 0;
  virtual void RemoveCompletionCallback(const FutureHandle& handle,
                                        const CallbackRegistration& registration) = 0;
  virtual CallbackRegistration AddCompletionCallbackFunction(
      const FutureHandle& handle, const std::function<void(const Future&)>& callback,
      bool single) = 0;
  // False when the implementation is being destroyed and will no longer
  // detach the future: the caller then detaches it itself.
  virtual bool RegisterFutureForCleanup(Future* future) = 0;
  virtual void UnregisterFutureForCleanup(Future* future) = 0;
  // Keeps the implementation from being freed until the matching Unpin. Only
  // a Future takes a pin, while it holds its own mutex and is attached.
  virtual void Pin() = 0;
  virtual void Unpin() = 0;
};

}  // namespace detail
}  // namespace nimbus

#endif  // APP_RUNTIME_FUTURE_H_
