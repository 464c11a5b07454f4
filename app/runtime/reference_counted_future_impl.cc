#include "app/runtime/reference_counted_future_impl.h"

#include <algorithm>
#include <list>
#include <utility>

#include "app/log.h"
#include "app/runtime/callback.h"

namespace nimbus {

// One registered callback. Its user data is freed through Retire when the
// record leaves its backing, never by the record itself.
struct CompletionCallbackRecord {
  CompletionCallbackRecord(CompletionCallback callback, void* user_data,
                           UserDataDeleteFn user_data_delete_fn)
      : callback(callback), user_data(user_data), user_data_delete_fn(user_data_delete_fn) {}
  CompletionCallbackRecord(const CompletionCallbackRecord&) = delete;
  CompletionCallbackRecord& operator=(const CompletionCallbackRecord&) = delete;

  bool Matches(const CallbackRegistration& registration) const {
    return callback == registration.callback && user_data == registration.user_data &&
           user_data_delete_fn == registration.user_data_delete_fn;
  }

  CompletionCallback callback;
  void* user_data;
  UserDataDeleteFn user_data_delete_fn;
};

namespace {

using FutureFunction = std::function<void(const Future&)>;

void InvokeFunction(const Future* future, void* function) {
  if (function == nullptr) return;
  (*static_cast<FutureFunction*>(function))(*future);
}

void DeleteFunction(void* function) { delete static_cast<FutureFunction*>(function); }

// A proxy's result belongs to the future it proxies.
void KeepSharedData(void*) {}

}  // namespace

// Holds mutex_ for a scope.
class ReferenceCountedFutureImpl::Lock {
 public:
  explicit Lock(const ReferenceCountedFutureImpl& impl) : impl_(impl) { impl_.AcquireMutex(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { impl_.ReleaseMutex(); }

 private:
  const ReferenceCountedFutureImpl& impl_;
};

// Lets go of mutex_ (held once) for a scope and takes it back at the end,
// also when an exception passes.
class ReferenceCountedFutureImpl::Unlocked {
 public:
  explicit Unlocked(const ReferenceCountedFutureImpl& impl) : impl_(impl) { impl_.ReleaseMutex(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() { impl_.AcquireMutex(); }

 private:
  const ReferenceCountedFutureImpl& impl_;
};

struct FutureBacking {
  FutureStatus status = kFutureStatusPending;
  int error = 0;
  std::string error_msg;
  int32_t reference_count = 0;
  void* data = nullptr;
  UserDataDeleteFn data_delete_fn = nullptr;
  void* context_data = nullptr;
  UserDataDeleteFn context_data_delete_fn = nullptr;
  std::unique_ptr<CompletionCallbackRecord> single_callback;
  std::list<std::unique_ptr<CompletionCallbackRecord>> callbacks;
  // Of a proxied future: the ids of its proxies (0: proxy gone). Each proxy
  // holds a reference on this future; the list holds none, as it would keep
  // alive the very backing that owns it.
  std::vector<uint64_t> proxies;
  // Of a proxy: the future it proxies and holds a reference on; else 0.
  uint64_t proxied_id = 0;
};

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(size_t last_result_count)
    : mutex_(Mutex::kRecursive),
      next_id_(1),
      last_results_(last_result_count),
      running_callback_(false),
      delete_after_completion_(false),
      lock_depth_(0),
      pin_mutex_(Mutex::kRecursive),
      pins_(0),
      draining_(false),
      no_pins_(0) {
  // Attached handles find their notifier through the interface's address.
  handle_cleanup_.RegisterOwner(static_cast<detail::FutureApiInterface*>(this));
}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  // Futures on other threads may still be in use. Their mutexes come before
  // mutex_, and the sweep below takes each one under the future notifier's
  // mutex, so no lock of ours is held until every Future is detached and
  // every call a Future began has ended.
  for (Future& slot : last_results_) slot.Release();
  future_cleanup_.CleanupAll();
  WaitForPins();

  Lock lock(*this);
  // The references of the Futures the sweep detached: these are no leaks.
  const std::vector<uint64_t> detached = std::move(detached_ids_);
  for (uint64_t id : detached) DropReference(id);
  handle_cleanup_.CleanupAll();

  // Destroying one backing may destroy others (its proxies): always take the
  // lowest id left.
  while (!backings_.empty()) {
    auto first = backings_.begin();
    const uint64_t id = first->first;
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is "
        "being deleted. Please call Future::Release() before deleting the "
        "backing API.",
        static_cast<int>(id), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    std::unique_ptr<FutureBacking> backing = std::move(first->second);
    backings_.erase(first);
    DestroyBacking(id, std::move(backing));
  }
  // Letting go of the lock frees the user data of every backing, with the
  // members still in place.
}

void ReferenceCountedFutureImpl::AcquireMutex() const {
  mutex_.Acquire();
  ++lock_depth_;
}

void ReferenceCountedFutureImpl::ReleaseMutex() const {
  std::vector<Retired> doomed;
  if (--lock_depth_ == 0) doomed.swap(retired_);
  mutex_.Release();
  for (const Retired& retired : doomed) {
    // One failure must not leak the rest, nor leave the lock's bookkeeping
    // half done.
    try {
      retired.delete_fn(retired.data);
    } catch (...) {
      callback::ReportCurrentException("Delete function");
    }
  }
}

void ReferenceCountedFutureImpl::Retire(UserDataDeleteFn delete_fn, void* data) const {
  if (delete_fn != nullptr) retired_.push_back(Retired{delete_fn, data});
}

void ReferenceCountedFutureImpl::Pin() {
  MutexLock lock(pin_mutex_);
  ++pins_;
}

void ReferenceCountedFutureImpl::Unpin() {
  MutexLock lock(pin_mutex_);
  if (--pins_ == 0 && draining_) no_pins_.Post();
}

void ReferenceCountedFutureImpl::WaitForPins() {
  for (;;) {
    {
      // Also orders the last Unpin's release of pin_mutex_ (and its Post)
      // before the destruction of both.
      MutexLock lock(pin_mutex_);
      if (pins_ == 0) return;
      draining_ = true;
    }
    no_pins_.Wait();
  }
}

void ReferenceCountedFutureImpl::DetachFuture(void* object) {
  Future* future = static_cast<Future*>(object);
  MutexLock lock(future->mutex_);
  if (future->api_ == nullptr) return;  // released meanwhile, unlocked
  static_cast<ReferenceCountedFutureImpl*>(future->api_)
      ->detached_ids_.push_back(future->handle_.id());
  future->api_ = nullptr;
}

FutureBacking* ReferenceCountedFutureImpl::Find(uint64_t id) const {
  auto found = backings_.find(id);
  return found == backings_.end() ? nullptr : found->second.get();
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  if (backing != nullptr) ++backing->reference_count;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  Lock lock(*this);
  DropReference(handle.id());
}

void ReferenceCountedFutureImpl::DropReference(uint64_t id) {
  auto found = backings_.find(id);
  if (found == backings_.end()) return;
  FutureBacking* backing = found->second.get();
  if (backing->reference_count <= 0) {
    LogAssert("backing->reference_count > 0");
    return;
  }
  if (--backing->reference_count > 0) return;
  // Out of the map first: destroying it may release further references,
  // which must no longer find it.
  std::unique_ptr<FutureBacking> doomed = std::move(found->second);
  backings_.erase(found);
  DestroyBacking(id, std::move(doomed));
}

void ReferenceCountedFutureImpl::RetireRecord(const CompletionCallbackRecord& record) {
  Retire(record.user_data_delete_fn, record.user_data);
}

void ReferenceCountedFutureImpl::DestroyBacking(uint64_t id,
                                                std::unique_ptr<FutureBacking> backing) {
  if (backing->single_callback) RetireRecord(*backing->single_callback);
  for (const auto& record : backing->callbacks) RetireRecord(*record);
  if (backing->data != nullptr) {
    if (backing->data_delete_fn == nullptr) {
      LogAssert("data_delete_fn != nullptr");
    } else {
      Retire(backing->data_delete_fn, backing->data);
    }
  }
  if (backing->context_data != nullptr) {
    if (backing->context_data_delete_fn == nullptr) {
      LogAssert("context_data_delete_fn != nullptr");
    } else {
      Retire(backing->context_data_delete_fn, backing->context_data);
    }
  }
  if (backing->proxied_id != 0) {
    // A proxy leaves its list and gives back its reference, which may free
    // the proxied future.
    if (FutureBacking* proxied = Find(backing->proxied_id)) {
      std::replace(proxied->proxies.begin(), proxied->proxies.end(), id, uint64_t{0});
    }
    DropReference(backing->proxied_id);
  }
  // Proxies still listed (only when the implementation goes) go now. Each
  // finds this future gone already and so leaves the list alone.
  for (uint64_t proxy_id : backing->proxies) {
    FutureBacking* proxy = Find(proxy_id);
    if (proxy == nullptr) continue;
    proxy->reference_count = 1;
    DropReference(proxy_id);
  }
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? kFutureStatusInvalid : backing->status;
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? -1 : backing->error;
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? std::string("Invalid Future") : backing->error_msg;
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr || backing->status != kFutureStatusComplete) {
    return nullptr;
  }
  return backing->data;
}

CallbackRegistration ReferenceCountedFutureImpl::AddCompletionCallback(
    const FutureHandle& handle, CompletionCallback callback, void* user_data,
    UserDataDeleteFn user_data_delete_fn, bool single) {
  return AddCallbackRecord(handle, callback, user_data, user_data_delete_fn, single,
                           /*owns_user_data=*/false);
}

CallbackRegistration ReferenceCountedFutureImpl::AddCompletionCallbackFunction(
    const FutureHandle& handle, const FutureFunction& callback, bool single) {
  // The heap copy is ours: it is freed even when the future is unknown.
  return AddCallbackRecord(handle, &InvokeFunction, new FutureFunction(callback), &DeleteFunction,
                           single, /*owns_user_data=*/true);
}

CallbackRegistration ReferenceCountedFutureImpl::AddCallbackRecord(
    const FutureHandle& handle, CompletionCallback callback, void* user_data,
    UserDataDeleteFn user_data_delete_fn, bool single, bool owns_user_data) {
  auto record =
      std::make_unique<CompletionCallbackRecord>(callback, user_data, user_data_delete_fn);
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) {
    // The caller keeps what it owns; what is ours goes.
    if (owns_user_data) RetireRecord(*record);
    return CallbackRegistration();
  }
  CallbackRegistration registration;
  registration.callback = callback;
  registration.user_data = user_data;
  registration.user_data_delete_fn = user_data_delete_fn;
  ++backing->reference_count;  // held by the record
  if (single) {
    if (backing->single_callback) {
      RetireRecord(*backing->single_callback);
      --backing->reference_count;
    }
    backing->single_callback = std::move(record);
  } else {
    backing->callbacks.push_back(std::move(record));
  }
  if (backing->status == kFutureStatusPending) return registration;
  RunCallbacks(handle.id());
  return CallbackRegistration();
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, const CallbackRegistration& registration) {
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) return;
  // Each record drops its reference only after it is out of the backing.
  if (backing->single_callback && backing->single_callback->Matches(registration)) {
    RetireRecord(*backing->single_callback);
    backing->single_callback.reset();
    DropReference(handle.id());
    backing = Find(handle.id());
    if (backing == nullptr) return;
  }
  for (auto it = backing->callbacks.begin(); it != backing->callbacks.end(); ++it) {
    if ((*it)->Matches(registration)) {
      RetireRecord(**it);
      backing->callbacks.erase(it);
      DropReference(handle.id());
      return;
    }
  }
}

bool ReferenceCountedFutureImpl::RegisterFutureForCleanup(Future* future) {
  return future_cleanup_.RegisterObject(future, &DetachFuture);
}

void ReferenceCountedFutureImpl::UnregisterFutureForCleanup(Future* future) {
  future_cleanup_.UnregisterObject(future);
}

FutureHandle ReferenceCountedFutureImpl::Alloc(int function_index, void* data,
                                               UserDataDeleteFn data_delete_fn) {
  auto backing = std::make_unique<FutureBacking>();
  backing->data = data;
  backing->data_delete_fn = data_delete_fn;
  Lock lock(*this);
  const uint64_t id = next_id_;
  if (++next_id_ == 0) next_id_ = 1;  // 0 names no future
  backings_[id] = std::move(backing);
  FutureHandle handle(id, this);
  if (function_index >= 0 && static_cast<size_t>(function_index) < last_results_.size()) {
    // The future this replaces may go with the slot's reference; its data is
    // freed once the lock is let go.
    last_results_[function_index] = Future(this, handle);
  }
  return handle;
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg,
                                          const std::function<void(void* data)>& fill_data) {
  const uint64_t id = handle.id();
  // fill_data is the completer's code: it runs unlocked, with a reference of
  // ours keeping the backing. Nobody reads the data of a pending future.
  bool filled = false;
  if (fill_data) {
    void* data;
    {
      Lock lock(*this);
      FutureBacking* backing = Find(id);
      if (backing == nullptr) return;
      if (backing->status != kFutureStatusPending) {
        LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
        return;
      }
      ++backing->reference_count;
      data = backing->data;
    }
    try {
      fill_data(data);
    } catch (...) {
      Lock lock(*this);
      DropReference(id);
      throw;
    }
    filled = true;
  }

  bool delete_self;
  {
    Lock lock(*this);
    FutureBacking* backing = Find(id);
    if (backing == nullptr) return;
    if (backing->status != kFutureStatusPending) {
      LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
      if (filled) DropReference(id);
      return;
    }
    backing->error = error;
    backing->error_msg = error_msg != nullptr ? error_msg : "";
    backing->status = kFutureStatusComplete;

    // The proxies complete now, too; their callbacks run after this
    // future's, likewise outside the lock.
    std::vector<uint64_t> completed_proxies;
    for (uint64_t proxy_id : backing->proxies) {
      FutureBacking* proxy = Find(proxy_id);
      if (proxy == nullptr) continue;
      if (proxy->status != kFutureStatusPending) {
        LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
        continue;
      }
      proxy->error = backing->error;
      proxy->error_msg = backing->error_msg;
      proxy->status = kFutureStatusComplete;
      completed_proxies.push_back(proxy_id);
    }
    RunCallbacks(id);
    if (filled) DropReference(id);
    for (uint64_t proxy_id : completed_proxies) {
      if (Find(proxy_id) != nullptr) RunCallbacks(proxy_id);
    }
    delete_self = delete_after_completion_;
  }
  if (delete_self) delete this;
}

void ReferenceCountedFutureImpl::CompleteHandle(const FutureHandle& handle, int error,
                                                const char* error_msg) {
  Complete(handle, error, error_msg);
}

void ReferenceCountedFutureImpl::RunCallbacks(uint64_t id) {
  FutureBacking* backing = Find(id);
  if (backing == nullptr) {
    LogAssert("backing != nullptr");
    return;
  }
  if (!backing->single_callback && backing->callbacks.empty()) return;

  // Handed to the callbacks; its reference keeps the backing alive while
  // they run unlocked. It is not registered for clean-up: it lives only for
  // this call, during which the implementation cannot go, and registering
  // would take the future notifier's mutex inside mutex_.
  Future temporary;
  temporary.api_ = this;
  temporary.handle_ = FutureHandle(id, nullptr);
  ++backing->reference_count;
  struct TemporaryRelease {
    ~TemporaryRelease() {
      {
        MutexLock lock(temporary.mutex_);
        temporary.api_ = nullptr;
      }
      impl->DropReference(id);
    }
    ReferenceCountedFutureImpl* impl;
    Future& temporary;
    uint64_t id;
  } temporary_release{this, temporary, id};
  for (;;) {
    backing = Find(id);
    if (backing == nullptr) break;
    std::unique_ptr<CompletionCallbackRecord> record;
    if (backing->single_callback) {
      record = std::move(backing->single_callback);
    } else if (!backing->callbacks.empty()) {
      record = std::move(backing->callbacks.front());
      backing->callbacks.pop_front();
    } else {
      break;
    }
    running_callback_ = true;
    {
      // Also frees the user data retired so far.
      Unlocked unlocked(*this);
      if (record->callback != nullptr) {
        // A callback that throws is reported; the others still run, and
        // every record gives back its reference.
        try {
          record->callback(&temporary, record->user_data);
        } catch (...) {
          callback::ReportCurrentException("Completion callback");
        }
      }
    }
    running_callback_ = false;
    RetireRecord(*record);
    DropReference(id);
  }
}

Future ReferenceCountedFutureImpl::LastResult(int function_index) const {
  Lock lock(*this);
  if (function_index < 0 || static_cast<size_t>(function_index) >= last_results_.size()) {
    return Future();
  }
  return last_results_[function_index];
}

Future ReferenceCountedFutureImpl::LastResultProxy(int function_index) {
  Lock lock(*this);
  if (function_index < 0 || static_cast<size_t>(function_index) >= last_results_.size()) {
    return Future();
  }
  const Future& slot = last_results_[function_index];
  if (slot.Status() != kFutureStatusPending) return slot;

  uint64_t proxied_id;
  {
    MutexLock slot_lock(slot.mutex_);
    proxied_id = slot.handle_.id();
  }
  FutureBacking* proxied = Find(proxied_id);
  FutureHandle proxy =
      Alloc(-1, proxied->data, proxied->data != nullptr ? &KeepSharedData : nullptr);
  Find(proxy.id())->proxied_id = proxied_id;
  ++proxied->reference_count;  // given back when the proxy goes
  proxied->proxies.push_back(proxy.id());
  return Future(this, proxy);
}

void ReferenceCountedFutureImpl::SetContextData(const FutureHandle& handle, void* context_data,
                                                UserDataDeleteFn delete_context_data_fn) {
  if (delete_context_data_fn == nullptr && context_data != nullptr) {
    LogAssert("(delete_context_data_fn != nullptr) || (context_data == nullptr)");
    return;
  }
  Lock lock(*this);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) return;
  backing->context_data = context_data;
  backing->context_data_delete_fn = delete_context_data_fn;
}

bool ReferenceCountedFutureImpl::IsRunningCallback() const {
  Lock lock(*this);
  return running_callback_;
}

void ReferenceCountedFutureImpl::SetReleaseWhenComplete() {
  Lock lock(*this);
  delete_after_completion_ = true;
}

bool ReferenceCountedFutureImpl::CanBeDestroyed() const {
  Lock lock(*this);
  if (running_callback_) return false;
  for (const auto& entry : backings_) {
    if (entry.second->status == kFutureStatusPending) return false;
  }
  return true;
}

bool ReferenceCountedFutureImpl::HasOutsideReferences() const {
  Lock lock(*this);
  int64_t references = 0;
  for (const auto& entry : backings_) {
    references += entry.second->reference_count;
  }
  int64_t occupied_slots = 0;
  for (const Future& slot : last_results_) {
    if (slot.Status() != kFutureStatusInvalid) ++occupied_slots;
  }
  return references > occupied_slots;
}

}  // namespace nimbus
