#include "app/runtime/cleanup_notifier.h"

#include <algorithm>

#include "app/runtime/callback.h"

namespace nimbus {
namespace {

typedef std::map<void*, CleanupNotifier*> OwnerMap;

// Created at start-up and never destroyed, so notifiers that live in other
// modules' statics can still reach it while they are torn down.
Mutex& RegistryMutex() {
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}
const bool g_registry_mutex_created = (RegistryMutex(), true);

// Exists while it has entries or a notifier has been made since it was last
// found empty; guarded by RegistryMutex().
OwnerMap* g_owner_map = nullptr;

}  // namespace

CleanupNotifier::CleanupNotifier() : mutex_(Mutex::kRecursive), cleaned_up_(false) {
  MutexLock lock(RegistryMutex());
  if (g_owner_map == nullptr) g_owner_map = new OwnerMap;
}

CleanupNotifier::~CleanupNotifier() {
  CleanupAll();
  MutexLock lock(RegistryMutex());
  const std::vector<void*> owners = owners_;
  for (void* owner : owners) UnregisterOwnerLocked(owner);
  if (g_owner_map != nullptr && g_owner_map->empty()) {
    delete g_owner_map;
    g_owner_map = nullptr;
  }
}

bool CleanupNotifier::RegisterObject(void* object, CleanupFunction cleanup) {
  MutexLock lock(mutex_);
  objects_[object] = cleanup;
  return !cleaned_up_;
}

void CleanupNotifier::UnregisterObject(void* object) {
  MutexLock lock(mutex_);
  objects_.erase(object);
}

void CleanupNotifier::CleanupAll() {
  MutexLock lock(mutex_);
  if (cleaned_up_) return;
  // Take the lowest entry afresh each round: a cleanup function may have
  // removed (or added) entries, which would invalidate an iterator.
  while (!objects_.empty()) {
    const auto first = objects_.begin();
    void* object = first->first;
    // One object's failure must not leave the others pointing into a gone
    // owner (nor, from the destructor, end the process).
    try {
      first->second(object);
    } catch (...) {
      callback::ReportCurrentException("Cleanup function");
    }
    objects_.erase(object);
  }
  cleaned_up_ = true;
}

void CleanupNotifier::RegisterOwner(void* owner) {
  MutexLock lock(RegistryMutex());
  UnregisterOwnerLocked(owner);
  // The map may have been deleted by another notifier's destructor while
  // this one had no owners yet.
  if (g_owner_map == nullptr) g_owner_map = new OwnerMap;
  (*g_owner_map)[owner] = this;
  owners_.push_back(owner);
}

void CleanupNotifier::UnregisterOwner(void* owner) {
  MutexLock lock(RegistryMutex());
  UnregisterOwnerLocked(owner);
}

void CleanupNotifier::UnregisterOwnerLocked(void* owner) {
  if (g_owner_map == nullptr) return;
  const auto found = g_owner_map->find(owner);
  if (found == g_owner_map->end()) return;
  std::vector<void*>& owners = found->second->owners_;
  owners.erase(std::remove(owners.begin(), owners.end(), owner), owners.end());
  g_owner_map->erase(found);
}

CleanupNotifier* CleanupNotifier::FindByOwner(void* owner) {
  MutexLock lock(RegistryMutex());
  if (g_owner_map == nullptr) return nullptr;
  const auto found = g_owner_map->find(owner);
  return found == g_owner_map->end() ? nullptr : found->second;
}

std::vector<void*> CleanupNotifier::owners() const {
  MutexLock lock(RegistryMutex());
  return owners_;
}

}  // namespace nimbus
