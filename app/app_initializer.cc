/*
 * Keeps the initializer registry as a std::map keyed by name, so every walk goes in byte-wise name
 * order. Registration creates the map lazily and takes no lock. Every other function takes the
 * recursive registry mutex and returns at once while no map exists. RunAppCreatedCallbacks records
 * one result per enabled record. RunAppDestroyedCallbacks walks the same enabled records in the
 * same order.
 */
#include "app/app_initializer.h"

#include "app/log.h"
#include "app/runtime/mutex.h"

namespace nimbus {
namespace {

using Registry = std::map<std::string, AppInitializer*>;

// Created by the first registration (before other threads exist), never
// freed.
Registry* g_registry = nullptr;

Mutex& RegistryMutex() {
  // Made on first use and never deleted, so it exists even when reached from another object's
  // static initialisation or destruction.
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}

}  // namespace

void RegisterAppInitializer(AppInitializer* initializer) {
  if (g_registry == nullptr) g_registry = new Registry();
  // The name is compared as a std::string. A second record under the same name is dropped, so the
  // first record stays in force.
  if (g_registry->count(initializer->name) != 0) {
    LogWarning(
        "%s is already registered for callbacks on app initialization,  "
        "ignoring.",
        initializer->name);
    return;
  }
  LogDebug("Registered app initializer %s (enabled: %d)", initializer->name,
           initializer->enabled ? 1 : 0);
  (*g_registry)[initializer->name] = initializer;
}

void SetAllAppInitializersEnabled(bool enabled) {
  MutexLock lock(RegistryMutex());
  if (g_registry == nullptr) return;
  LogDebug("%s all app initializers", enabled ? "Enabling" : "Disabling");
  for (auto& entry : *g_registry) {
    LogDebug("%s %s", enabled ? "Enable" : "Disable", entry.first.c_str());
    entry.second->enabled = enabled;
  }
}

void SetAppInitializerEnabled(const char* name, bool enabled) {
  MutexLock lock(RegistryMutex());
  if (g_registry == nullptr) return;
  auto found = g_registry->find(name);
  if (found == g_registry->end()) {
    LogDebug("App initializer %s not found, failed to enable.", name);
    return;
  }
  LogDebug("%s app initializer %s", enabled ? "Enabling" : "Disabling", name);
  found->second->enabled = enabled;
}

bool IsAppInitializerEnabled(const char* name) {
  MutexLock lock(RegistryMutex());
  if (g_registry == nullptr) return false;
  auto found = g_registry->find(name);
  return found != g_registry->end() && found->second->enabled;
}

void RunAppCreatedCallbacks(App* app, InitResults* results) {
  // Cleared before the lock and before the null-registry check, so a table passed before any
  // registration still comes back empty.
  if (results != nullptr) results->clear();
  MutexLock lock(RegistryMutex());
  if (g_registry == nullptr) return;
  for (const auto& entry : *g_registry) {
    const AppInitializer* initializer = entry.second;
    // A disabled record gets no entry in the table at all, not even a failure.
    if (!initializer->enabled) continue;
    const InitResult result =
        initializer->created != nullptr ? initializer->created(app) : kInitResultSuccess;
    if (results != nullptr) (*results)[entry.first] = result;
  }
}

void RunAppDestroyedCallbacks(App* app) {
  MutexLock lock(RegistryMutex());
  if (g_registry == nullptr) return;
  for (const auto& entry : *g_registry) {
    const AppInitializer* initializer = entry.second;
    if (initializer->enabled && initializer->destroyed != nullptr) {
      initializer->destroyed(app);
    }
  }
}

}  // namespace nimbus
