#include "app/runtime/reference_counted_future_impl.h"

#include <list>
#include <utility>

#include "app/log.h"

namespace nimbus {
namespace {

struct CompletionCallbackRecord {
  CompletionCallbackRecord(CompletionCallback callback, void* user_data,
                           UserDataDeleteFn user_data_delete_fn)
      : callback(callback), user_data(user_data), user_data_delete_fn(user_data_delete_fn) {}
  CompletionCallbackRecord(const CompletionCallbackRecord&) = delete;
  CompletionCallbackRecord& operator=(const CompletionCallbackRecord&) = delete;
  // Freeing a record frees its user data.
  ~CompletionCallbackRecord() {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
  }

  bool Matches(const CallbackRegistration& registration) const {
    return callback == registration.callback && user_data == registration.user_data &&
           user_data_delete_fn == registration.user_data_delete_fn;
  }

  CompletionCallback callback;
  void* user_data;
  UserDataDeleteFn user_data_delete_fn;
};

using FutureFunction = std::function<void(const Future&)>;

void InvokeFunction(const Future* future, void* function) {
  if (function == nullptr) return;
  (*static_cast<FutureFunction*>(function))(*future);
}

void DeleteFunction(void* function) { delete static_cast<FutureFunction*>(function); }

// A proxy's result belongs to the future it proxies.
void KeepSharedData(void*) {}

// Releases a mutex for a scope and takes it back at the end, also when an
// exception passes.
class ScopedUnlock {
 public:
  explicit ScopedUnlock(Mutex& mutex) : mutex_(mutex) { mutex_.Release(); }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;
  ~ScopedUnlock() { mutex_.Acquire(); }

 private:
  Mutex& mutex_;
};

}  // namespace

// Proxies of one pending future; owned by that future's backing. Each
// listed proxy holds a reference on the proxied future; the list holds none,
// as it would keep alive the very backing that owns it.
struct ReferenceCountedFutureImpl::ProxyList {
  ProxyList(ReferenceCountedFutureImpl* impl, uint64_t proxied_id)
      : impl(impl), proxied_id(proxied_id), mutex(Mutex::kRecursive) {}

  ReferenceCountedFutureImpl* impl;
  uint64_t proxied_id;
  std::vector<uint64_t> proxies;  // guarded by mutex; 0: proxy gone
  Mutex mutex;
};

// Context data of a proxy: ties it to its list.
struct ReferenceCountedFutureImpl::ProxyContext {
  ProxyList* list;
  uint64_t proxy_id;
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
  std::unique_ptr<ReferenceCountedFutureImpl::ProxyList> proxy;
};

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(size_t last_result_count)
    : mutex_(Mutex::kRecursive),
      next_id_(1),
      last_results_(last_result_count),
      running_callback_(false),
      delete_after_completion_(false),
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

  MutexLock lock(mutex_);
  // The references of the Futures the sweep detached: these are no leaks.
  const std::vector<uint64_t> detached = std::move(detached_ids_);
  for (uint64_t id : detached) DropReference(id);
  handle_cleanup_.CleanupAll();

  // Destroying one backing may destroy others (its proxies): always take the
  // lowest id left.
  while (!backings_.empty()) {
    auto first = backings_.begin();
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is "
        "being deleted. Please call Future::Release() before deleting the "
        "backing API.",
        static_cast<int>(first->first), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    std::unique_ptr<FutureBacking> backing = std::move(first->second);
    backings_.erase(first);
    DestroyBacking(std::move(backing));
  }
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
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  if (backing != nullptr) ++backing->reference_count;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  MutexLock lock(mutex_);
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
  DestroyBacking(std::move(doomed));
}

void ReferenceCountedFutureImpl::DestroyBacking(std::unique_ptr<FutureBacking> backing) {
  backing->single_callback.reset();
  backing->callbacks.clear();
  if (backing->data != nullptr) {
    if (backing->data_delete_fn == nullptr) {
      LogAssert("data_delete_fn != nullptr");
    } else {
      backing->data_delete_fn(backing->data);
    }
  }
  if (backing->context_data != nullptr) {
    if (backing->context_data_delete_fn == nullptr) {
      LogAssert("context_data_delete_fn != nullptr");
    } else {
      backing->context_data_delete_fn(backing->context_data);
    }
  }
  if (backing->proxy) {
    ProxyList* list = backing->proxy.get();
    MutexLock proxy_lock(list->mutex);
    // Each proxy goes now; its context's deleter clears its list entry.
    for (size_t i = 0; i < list->proxies.size(); ++i) {
      FutureBacking* proxy = Find(list->proxies[i]);
      if (proxy == nullptr) continue;
      proxy->reference_count = 1;
      DropReference(list->proxies[i]);
    }
  }
  backing->proxy.reset();
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? kFutureStatusInvalid : backing->status;
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? -1 : backing->error;
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  return backing == nullptr ? std::string("Invalid Future") : backing->error_msg;
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  MutexLock lock(mutex_);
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
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) {
    // The caller keeps what it owns.
    if (!owns_user_data) record->user_data_delete_fn = nullptr;
    return CallbackRegistration();
  }
  CallbackRegistration registration;
  registration.callback = callback;
  registration.user_data = user_data;
  registration.user_data_delete_fn = user_data_delete_fn;
  ++backing->reference_count;  // held by the record
  if (single) {
    if (backing->single_callback) {
      backing->single_callback.reset();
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
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) return;
  // Each record drops its reference only after it is out of the backing.
  if (backing->single_callback && backing->single_callback->Matches(registration)) {
    backing->single_callback.reset();
    DropReference(handle.id());
    backing = Find(handle.id());
    if (backing == nullptr) return;
  }
  for (auto it = backing->callbacks.begin(); it != backing->callbacks.end(); ++it) {
    if ((*it)->Matches(registration)) {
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
  MutexLock lock(mutex_);
  const uint64_t id = next_id_;
  if (++next_id_ == 0) next_id_ = 1;  // 0 names no future
  backings_[id] = std::move(backing);
  FutureHandle handle(id, this);
  if (function_index >= 0 && static_cast<size_t>(function_index) < last_results_.size()) {
    last_results_[function_index] = Future(this, handle);
  }
  return handle;
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg,
                                          const std::function<void(void* data)>& fill_data) {
  bool delete_self;
  {
    MutexLock lock(mutex_);
    FutureBacking* backing = Find(handle.id());
    if (backing == nullptr) return;
    if (backing->status != kFutureStatusPending) {
      LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
      return;
    }
    backing->error = error;
    backing->error_msg = error_msg != nullptr ? error_msg : "";
    if (fill_data) fill_data(backing->data);
    backing->status = kFutureStatusComplete;

    // The proxies complete now, too; their callbacks run after this
    // future's, likewise outside the lock.
    std::vector<uint64_t> completed_proxies;
    if (backing->proxy) {
      ProxyList* list = backing->proxy.get();
      MutexLock proxy_lock(list->mutex);
      for (uint64_t proxy_id : list->proxies) {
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
    }

    RunCallbacks(handle.id());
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
    try {
      ScopedUnlock unlock(mutex_);
      if (record->callback != nullptr) {
        record->callback(&temporary, record->user_data);
      }
    } catch (...) {
      running_callback_ = false;
      record.reset();
      DropReference(id);
      throw;
    }
    running_callback_ = false;
    record.reset();
    DropReference(id);
  }
}

Future ReferenceCountedFutureImpl::LastResult(int function_index) const {
  MutexLock lock(mutex_);
  if (function_index < 0 || static_cast<size_t>(function_index) >= last_results_.size()) {
    return Future();
  }
  return last_results_[function_index];
}

Future ReferenceCountedFutureImpl::LastResultProxy(int function_index) {
  MutexLock lock(mutex_);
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
  if (!proxied->proxy) {
    proxied->proxy = std::make_unique<ProxyList>(this, proxied_id);
  }
  ProxyList* list = proxied->proxy.get();
  FutureHandle proxy =
      Alloc(-1, proxied->data, proxied->data != nullptr ? &KeepSharedData : nullptr);
  SetContextData(proxy, new ProxyContext{list, proxy.id()}, &DeleteProxyContext);
  ++proxied->reference_count;  // given back by DeleteProxyContext
  {
    MutexLock proxy_lock(list->mutex);
    list->proxies.push_back(proxy.id());
  }
  return Future(this, proxy);
}

void ReferenceCountedFutureImpl::DeleteProxyContext(void* context) {
  auto* proxy_context = static_cast<ProxyContext*>(context);
  ProxyList* list = proxy_context->list;
  {
    MutexLock proxy_lock(list->mutex);
    for (uint64_t& id : list->proxies) {
      if (id == proxy_context->proxy_id) id = 0;
    }
  }
  // May free the proxied backing, and the list with it.
  list->impl->ReleaseFuture(FutureHandle(list->proxied_id, nullptr));
  delete proxy_context;
}

void ReferenceCountedFutureImpl::SetContextData(const FutureHandle& handle, void* context_data,
                                                UserDataDeleteFn delete_context_data_fn) {
  if (delete_context_data_fn == nullptr && context_data != nullptr) {
    LogAssert("(delete_context_data_fn != nullptr) || (context_data == nullptr)");
    return;
  }
  MutexLock lock(mutex_);
  FutureBacking* backing = Find(handle.id());
  if (backing == nullptr) return;
  backing->context_data = context_data;
  backing->context_data_delete_fn = delete_context_data_fn;
}

bool ReferenceCountedFutureImpl::IsRunningCallback() const {
  MutexLock lock(mutex_);
  return running_callback_;
}

void ReferenceCountedFutureImpl::SetReleaseWhenComplete() {
  MutexLock lock(mutex_);
  delete_after_completion_ = true;
}

bool ReferenceCountedFutureImpl::CanBeDestroyed() const {
  MutexLock lock(mutex_);
  if (running_callback_) return false;
  for (const auto& entry : backings_) {
    if (entry.second->status == kFutureStatusPending) return false;
  }
  return true;
}

bool ReferenceCountedFutureImpl::HasOutsideReferences() const {
  MutexLock lock(mutex_);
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
