/*
 * Maps each owner pointer to a future implementation under one recursive mutex. A request creates
 * the owner's implementation if it has none; release erases the entry and destroys it, so the
 * registry owns every implementation.
 */
#include "app/future_api_registry.h"

#include <map>
#include <memory>

#include "app/runtime/mutex.h"

namespace nimbus {
namespace {

using Registry = std::map<const void*, std::unique_ptr<ReferenceCountedFutureImpl>>;

// Both created on first use and never freed.
Mutex& RegistryMutex() {
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}

Registry& Owners() {
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

ReferenceCountedFutureImpl* FutureApiForOwner(const void* owner, size_t last_result_count) {
  MutexLock lock(RegistryMutex());
  // operator[] inserts an empty pointer for a new owner, filled just below. A later request
  // ignores its count and returns the existing implementation.
  std::unique_ptr<ReferenceCountedFutureImpl>& impl = Owners()[owner];
  if (!impl) {
    impl = std::make_unique<ReferenceCountedFutureImpl>(last_result_count);
  }
  return impl.get();
}

void ReleaseFutureApiForOwner(const void* owner) {
  MutexLock lock(RegistryMutex());
  Owners().erase(owner);
}

}  // namespace nimbus
