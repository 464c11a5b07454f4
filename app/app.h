// App: one named, configured Nimbus app.
//
// Create makes an app from options (filling missing required ones from the
// configuration file), registers it by name in the process-wide app registry
// (app_registry.h), runs the app initializers for it and starts its daily
// heartbeat. An app is owned by whoever created it; the registry keeps only a
// pointer. Destroying the app unregisters it and tears all of this down.
//
// Names are unique: creating an app with a name already registered returns
// the registered app unchanged (its options stay those of its first creation)
// and the caller does not own it. Create holds g_app_mutex from its existence
// check to the end, so two threads creating the same name get one app.
//
// The app that Create makes is immutable apart from its private state, which
// only creation and destruction change.
#ifndef APP_APP_H_
#define APP_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "app/app_initializer.h"
#include "app/app_options.h"

namespace nimbus {

namespace heartbeat {
class HeartbeatController;
}  // namespace heartbeat

// The name of the default app.
extern const char kDefaultAppName[];

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the app's heartbeat work (waiting for a running task; a task not
  // yet started is dropped), then unregisters the app. A heartbeat task may
  // be waiting for g_app_mutex, so the caller must not hold it.
  ~App();

  // Loads options from the configuration file and creates the default app;
  // null when no configuration file loads.
  static App* Create();
  // Creates the default app.
  static App* Create(const AppOptions& options);
  // A new app (owned by the caller), the app already registered under the
  // name (not owned by the caller), or null when required options are missing.
  static App* Create(const AppOptions& options, const std::string& name);

  // The registered app of that name, or null.
  static App* GetInstance(const std::string& name);
  // The default app, or null.
  static App* GetInstance();

  // Every registered app except the default one, in ascending name order,
  // then the default app if there is one.
  static std::vector<App*> GetApps();

  const std::string& name() const { return name_; }
  // The options after default filling.
  const AppOptions& options() const { return options_; }

  // The app's heartbeat controller, valid while the app lives; null only
  // while the app is being made.
  heartbeat::HeartbeatController* heartbeat_controller() const;

 private:
  struct PrivateState;

  App(const std::string& name, const AppOptions& options);

  std::string name_;
  AppOptions options_;
  InitResults init_results_;  // filled when the app is registered
  std::unique_ptr<PrivateState> internal_;
};

}  // namespace nimbus

#endif  // APP_APP_H_
