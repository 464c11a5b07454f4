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

Future::Future() : mutex_(Mutex::kNonRecursive), api_(nullptr) {}

Future::Future(detail::FutureApiInterface* api, const FutureHandle& handle)
    : mutex_(Mutex::kNonRecursive), api_(api), handle_(handle.id(), nullptr) {
  if (api_ != nullptr) {
    api_->ReferenceFuture(handle_);
    api_->RegisterFutureForCleanup(this);
  }
}

Future::Future(const Future& other) : mutex_(Mutex::kNonRecursive), api_(nullptr) {
  {
    // Referencing under other's lock keeps other from releasing the last
    // reference in between.
    MutexLock lock(other.mutex_);
    if (other.api_ == nullptr) return;
    api_ = other.api_;
    handle_ = other.handle_;
    api_->ReferenceFuture(handle_);
  }
  api_->RegisterFutureForCleanup(this);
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

void Future::TakeFrom(Future& other) {
  detail::FutureApiInterface* api;
  FutureHandle handle;
  {
    MutexLock lock(other.mutex_);
    api = other.api_;
    handle = other.handle_;
    other.api_ = nullptr;
  }
  if (api == nullptr) return;
  {
    MutexLock lock(mutex_);
    api_ = api;
    handle_ = handle;
  }
  api->RegisterFutureForCleanup(this);
  api->UnregisterFutureForCleanup(&other);
}

void Future::Release() {
  MutexLock lock(mutex_);
  if (api_ == nullptr) return;
  api_->UnregisterFutureForCleanup(this);
  api_->ReleaseFuture(handle_);
  api_ = nullptr;
}

void Future::Cleanup(void* future) { static_cast<Future*>(future)->Release(); }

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
  detail::FutureApiInterface* api;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    api = api_;
    handle = handle_;
  }
  // Outside the lock: a callback of a complete future runs right away and
  // may use this Future.
  if (api == nullptr) return CallbackRegistration();
  return api->AddCompletionCallback(handle, callback, user_data, user_data_delete_fn, single);
}

CallbackRegistration Future::OnCompletion(const std::function<void(const Future&)>& callback,
                                          bool single) const {
  detail::FutureApiInterface* api;
  FutureHandle handle;
  {
    MutexLock lock(mutex_);
    api = api_;
    handle = handle_;
  }
  if (api == nullptr) return CallbackRegistration();
  return api->AddCompletionCallbackFunction(handle, callback, single);
}

void Future::RemoveOnCompletion(const CallbackRegistration& registration) const {
  MutexLock lock(mutex_);
  if (api_ != nullptr) api_->RemoveCompletionCallback(handle_, registration);
}

namespace detail {

FutureApiInterface::~FutureApiInterface() = default;

}  // namespace detail
}  // namespace nimbus
