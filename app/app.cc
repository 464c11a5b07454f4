#include "app/app.h"

#include <utility>

#include "app/app_mutex.h"
#include "app/app_registry.h"
#include "app/heartbeat/date_provider.h"
#include "app/heartbeat/heartbeat_controller.h"
#include "app/log.h"
#include "app/runtime/mutex.h"
#include "app/runtime/semaphore.h"
#include "app/user_agent.h"

namespace nimbus {

const char kDefaultAppName[] = "__NIMBUS_APP_DEFAULT";

namespace {

const char kSdkBanner[] = "Nimbus C++ SDK version 13.5.0";

}  // namespace

struct App::PrivateState {
  heartbeat::DateProviderImpl date_provider;
  // Refers to date_provider, so it is dropped first. Never handed out as a
  // shared pointer: no holder may keep it beyond the date provider.
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller;
};

App::App(const std::string& name, const AppOptions& options)
    : name_(name), options_(options), internal_(new PrivateState) {}

App::~App() {
  // The heartbeat work goes first: its tasks log through the app's logger
  // and read the user agent, and RemoveApp frees the one and, with the last
  // app, discards the other. A task not yet started is dropped.
  if (internal_->heartbeat_controller) internal_->heartbeat_controller->Stop();
  internal_->heartbeat_controller.reset();
  RemoveApp(this);
  internal_.reset();
}

App* App::Create() {
  std::unique_ptr<AppOptions> options = AppOptions::LoadDefault();
  if (!options) return nullptr;
  return Create(*options, kDefaultAppName);
}

App* App::Create(const AppOptions& options) { return Create(options, kDefaultAppName); }

App* App::Create(const AppOptions& options, const std::string& name) {
  // Held throughout, so that a second creation of the same name waits and
  // then finds this app.
  MutexLock lock(g_app_mutex);
  if (App* existing = FindAppByName(name)) {
    LogError("App %s already created, options will not be applied.", name.c_str());
    return existing;
  }
  LogDebug("Creating Nimbus App %s for %s", name.c_str(), kSdkBanner);

  LogDebug("Validating semaphore creation.");
  { Semaphore validation(0); }

  AppOptions populated = options;
  if (!populated.PopulateRequiredWithDefaults()) return nullptr;

  RegisterBuiltInLibraries();

  std::unique_ptr<App> app(new App(name, populated));
  const std::string heartbeat_key = app->options_.package_name() + "." + name;
  if (AddApp(app.get(), &app->init_results_) == nullptr) return nullptr;

  app->internal_->heartbeat_controller = std::make_shared<heartbeat::HeartbeatController>(
      heartbeat_key, *LoggerForAppName(name), app->internal_->date_provider);
  app->internal_->heartbeat_controller->LogHeartbeat();
  return app.release();
}

App* App::GetInstance(const std::string& name) { return FindAppByName(name); }

App* App::GetInstance() {
  MutexLock lock(g_app_mutex);
  return FindAppByName(kDefaultAppName);
}

std::vector<App*> App::GetApps() { return AllApps(); }

heartbeat::HeartbeatController* App::heartbeat_controller() const {
  MutexLock lock(g_app_mutex);
  return internal_->heartbeat_controller.get();
}

}  // namespace nimbus
