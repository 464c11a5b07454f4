#include "app/app_registry.h"

#include <cstdint>
#include <map>
#include <memory>

#include "app/app.h"
#include "app/app_mutex.h"
#include "app/runtime/callback.h"
#include "app/runtime/cleanup_notifier.h"
#include "app/runtime/mutex.h"
#include "app/user_agent.h"

namespace nimbus {
namespace {

struct AppData {
  explicit AppData(App* registered_app) : app(registered_app), logger(&g_system_logger) {
    cleanup_notifier.RegisterOwner(app);
    logger.SetLogLevel(kLogLevelVerbose);
  }

  App* app;  // not owned
  // Declared before the logger so that it is destroyed after it.
  CleanupNotifier cleanup_notifier;
  Logger logger;
};

using AppMap = std::map<std::string, std::unique_ptr<AppData>>;

// Guarded by g_app_mutex.
AppMap* g_apps = nullptr;
App* g_default_app = nullptr;

// The low 32 bits of an address, as the log lines show it.
uint32_t ShortAddress(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// What the log shows of an API key: that there is one, not what it is.
const char* MaskedApiKey(const std::string& api_key) { return api_key.empty() ? "" : "********"; }

}  // namespace

App* AddApp(App* app, InitResults* init_results) {
  MutexLock lock(g_app_mutex);
  if (FindAppByName(app->name()) != nullptr) {
    LogAssert("!existing_app");
    return nullptr;
  }
  if (IsDefaultAppName(app->name())) g_default_app = app;

  if (g_apps == nullptr) g_apps = new AppMap;
  (*g_apps)[app->name()] = std::make_unique<AppData>(app);

  const AppOptions& options = app->options();
  LogDebug(
      "App %s added with options: api_key: %s, app_id: %s, database_url: %s, "
      "messaging_sender_id: %s, storage_bucket: %s, project_id: %s (0x%08x)",
      app->name().c_str(), MaskedApiKey(options.api_key()), options.app_id().c_str(),
      options.database_url().c_str(), options.messaging_sender_id().c_str(),
      options.storage_bucket().c_str(), options.project_id().c_str(), ShortAddress(app));

  callback::Initialize();
  RunAppCreatedCallbacks(app, init_results);
  return app;
}

void RemoveApp(App* app) {
  bool last;
  {
    MutexLock lock(g_app_mutex);
    if (g_apps == nullptr) return;
    const auto found = g_apps->find(app->name());
    // Only a registered app took a callback-module reference to give back.
    if (found == g_apps->end() || found->second->app != app) return;

    LogDebug("Deleting app %s (0x%08x)", app->name().c_str(), ShortAddress(app));
    found->second->cleanup_notifier.CleanupAll();
    RunAppDestroyedCallbacks(app);
    g_apps->erase(found);
    if (g_default_app == app) g_default_app = nullptr;

    last = g_apps->empty();
    if (last) {
      delete g_apps;
      g_apps = nullptr;
      DiscardLibraryRegistry();
    }
  }
  // Unlocked: with the last app, the callbacks still queued are deleted, and
  // their destructors may wait for threads that use the registry.
  callback::Terminate(/*flush_all=*/last);
}

App* FindAppByName(const std::string& name) {
  MutexLock lock(g_app_mutex);
  if (g_apps == nullptr) return nullptr;
  const auto found = g_apps->find(name);
  return found == g_apps->end() ? nullptr : found->second->app;
}

Logger* LoggerForAppName(const std::string& name) {
  MutexLock lock(g_app_mutex);
  if (g_apps == nullptr) return nullptr;
  const auto found = g_apps->find(name);
  return found == g_apps->end() ? nullptr : &found->second->logger;
}

App* GetDefaultApp() {
  MutexLock lock(g_app_mutex);
  if (g_default_app != nullptr) return g_default_app;
  if (g_apps == nullptr || g_apps->empty()) return nullptr;
  return g_apps->begin()->second->app;
}

bool IsDefaultAppName(const std::string& name) { return name == kDefaultAppName; }

std::vector<App*> AllApps() {
  MutexLock lock(g_app_mutex);
  std::vector<App*> apps;
  if (g_apps != nullptr) {
    for (const auto& entry : *g_apps) {
      if (entry.second->app != g_default_app) apps.push_back(entry.second->app);
    }
  }
  if (g_default_app != nullptr) apps.push_back(g_default_app);
  return apps;
}

void DestroyAllApps() {
  // The apps are deleted without g_app_mutex held: destroying an app waits
  // for its heartbeat task, which may be waiting for the mutex itself.
  for (App* app : AllApps()) delete app;
}

}  // namespace nimbus
