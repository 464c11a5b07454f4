#include "app/runtime/future.h"

#include "app/runtime/cleanup_notifier.h"

namespace nimbus {

// FutureHandle ---------------------------------------------------------------

FutureHandle::FutureHandle(uint64_t id, detail::FutureApiInterface* api) : id_(id), api_(api) {
  if (api_ != nullptr) {
    api_->ReferenceFuture(*this);
    Register();
  }
}

FutureHandle::FutureHandle(const FutureHandle& other) : FutureHandle(other.id_, other.api_) {}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  Detach();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    api_->ReferenceFuture(*this);
    Register();
  }
  return *this;
}

FutureHandle::FutureHandle(FutureHandle&& other) noexcept : id_(other.id_), api_(other.api_) {
  if (api_ != nullptr) {
    Register();
    other.Unregister();
    other.api_ = nullptr;
  }
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  Detach();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    Register();
    other.Unregister();
    other.api_ = nullptr;
  }
  return *this;
}

void FutureHandle::Detach() {
  if (api_ == nullptr) return;
  Unregister();
  api_->ReleaseFuture(*this);
  api_ = nullptr;
}

void FutureHandle::Cleanup(void* handle) {
  // The implementation is going away; its backings go with it.
  static_cast<FutureHandle*>(handle)->api_ = nullptr;
}

// The implementation registers its handle notifier under its own address.
void FutureHandle::Register() {
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(api_);
  if (notifier != nullptr) notifier->RegisterObject(this, &Cleanup);
}

void FutureHandle::Unregister() {
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(api_);
  if (notifier != nullptr) notifier->UnregisterObject(this);
}

// Future ---------------------------------------------------------------------

namespace {

// Holds a pin on an implementation for a scope, so that a Future can call
// into it after letting go of its own mutex.
class ApiPin {
 public:
  ApiPin() = default;
  ApiPin(const ApiPin&) = delete;
  ApiPin& operator=(const ApiPin&) = delete;
  ~ApiPin() {
    if (api_ != nullptr) api_->Unpin();
  }

  // Called with the Future's mutex held and the Future attached to api.
  void Take(detail::FutureApiInterface* api) {
    api->Pin();
    api_ = api;
  }
  detail::FutureApiInterface* api() const { return api_; }

 private:
  detail::FutureApiInterface* api_ = nullptr;
};

}  // namespace

Future::Future() : mutex_(Mutex::kNonRecursive), api_(nullptr) {}

// The caller uses the implementation directly, so it is alive throughout.
Future::Future(detail::FutureApiInterface* api, const FutureHandle& handle)
    : mutex_(Mutex::kNonRecursive), api_(nullptr) {
  if (api == nullptr) return;
  const FutureHandle name(handle.id(), nullptr);
  api->ReferenceFuture(name);
  Attach(api, name);
}

Future::Future(const Future& other) : mutex_(Mutex::kNonRecursive), api_(nullptr) {
  ApiPin pin;
  FutureHandle handle;
  {
    // Referencing under other's lock keeps other from releasing the last
    // reference in between.
    MutexLock lock(other.mutex_);
    if (other.api_ == nullptr) return;
    pin.Take(other.api_);
    handle = other.handle_;
    other.api_->ReferenceFuture(handle);
  }
  Attach(pin.api(), handle);
}

Future& Future::operator=(const Future& other) {
  if (this == &other) return *this;
  Future copy(other);
  *this = std::move(copy);
  return *this;
}

Future::Future(Future&& other) noexcept : mutex_(Mutex::kNonRecursive), api_(nullptr) {
  TakeFrom(other);
}

Future& Future::operator=(Future&& other) noexcept {
  if (this == &other) return *this;
  Release();
  TakeFrom(other);
  return *this;
}

void Future::Attach(detail::FutureApiInterface* api, const FutureHandle& handle) {
  {
    MutexLock lock(mutex_);
    api_ = api;
    handle_ = handle;
  }
  if (api->RegisterFutureForCleanup(this)) return;
  {
    MutexLock lock(mutex_);
    api_ = nullptr;
  }
  api->UnregisterFutureForCleanup(this);
  api->ReleaseFuture(handle);
}

void Future::TakeFrom(Future& other) {
  ApiPin pin;
  FutureHandle handle;
  {
    MutexLock lock(other.mutex_);
    if (other.api_ == nullptr) return;
    pin.Take(other.api_);
    handle = other.handle_;
    other.api_ = nullptr;
  }
  Attach(pin.api(), handle);
  pin.api()->UnregisterFutureForCleanup(&other);
}

void Future::Release() {
  ApiPin pin;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    if (api_ == nullptr) return;
    pin.Take(api_);
    handle = handle_;
    api_ = nullptr;
  }
  // Unlocked: the implementation's destruction holds the clean-up
  // notifier's mutex while it takes each registered Future's mutex.
  pin.api()->UnregisterFutureForCleanup(this);
  pin.api()->ReleaseFuture(handle);
}

FutureStatus Future::Status() const {
  MutexLock lock(mutex_);
  return api_ == nullptr ? kFutureStatusInvalid : api_->GetFutureStatus(handle_);
}

int Future::Error() const {
  MutexLock lock(mutex_);
  return api_ == nullptr ? -1 : api_->GetFutureError(handle_);
}

std::string Future::ErrorMessage() const {
  MutexLock lock(mutex_);
  return api_ == nullptr ? std::string("Invalid Future") : api_->GetFutureErrorMessage(handle_);
}

const void* Future::ResultData() const {
  MutexLock lock(mutex_);
  return api_ == nullptr ? nullptr : api_->GetFutureResult(handle_);
}

CallbackRegistration Future::OnCompletion(CompletionCallback callback, void* user_data,
                                          UserDataDeleteFn user_data_delete_fn, bool single) const {
  ApiPin pin;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    if (api_ == nullptr) return CallbackRegistration();
    pin.Take(api_);
    handle = handle_;
  }
  // Unlocked: a callback of a complete future runs right away and may use
  // this Future.
  return pin.api()->AddCompletionCallback(handle, callback, user_data, user_data_delete_fn, single);
}

CallbackRegistration Future::OnCompletion(const std::function<void(const Future&)>& callback,
                                          bool single) const {
  ApiPin pin;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    if (api_ == nullptr) return CallbackRegistration();
    pin.Take(api_);
    handle = handle_;
  }
  return pin.api()->AddCompletionCallbackFunction(handle, callback, single);
}

void Future::RemoveOnCompletion(const CallbackRegistration& registration) const {
  ApiPin pin;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    if (api_ == nullptr) return;
    pin.Take(api_);
    handle = handle_;
  }
  // Unlocked: removal frees the user data, which may release futures.
  pin.api()->RemoveCompletionCallback(handle, registration);
}

namespace detail {

FutureApiInterface::~FutureApiInterface() = default;

}  // namespace detail
}  // namespace nimbus
