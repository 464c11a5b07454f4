// The process-wide registry of Nimbus apps, by name (internal to the app
// core; App is its public face).
//
// State, all guarded by g_app_mutex:
//  - the app map: name (byte-wise order) -> per-app data (the app pointer, not
//    owned; a cleanup notifier whose owner is the app; the app's Logger, whose
//    parent is the system logger). Created by the first AddApp and destroyed,
//    together with the library registry (user_agent.h), when the last app is
//    removed; the next AddApp starts afresh.
//  - the default app: the registered app named kDefaultAppName, or none.
//
// Each operation holds g_app_mutex while it reads or changes this state; the
// mutex is recursive, so they may call one another (and callers may hold it
// across several of them). Lock order: g_app_mutex, then the cleanup notifier,
// callback module and app initializer mutexes.
#ifndef APP_APP_REGISTRY_H_
#define APP_APP_REGISTRY_H_

#include <string>
#include <vector>

#include "app/app_initializer.h"
#include "app/log.h"

namespace nimbus {

class App;

// Registers the app under its name, takes a callback-module reference and
// runs the app-created callbacks into init_results. Returns the app, or null
// (reported at assert level) when the name is taken.
App* AddApp(App* app, InitResults* init_results);

// Unregisters the app: runs its cleanup notifier and the app-destroyed
// callbacks, then, after letting go of g_app_mutex, gives its callback-module
// reference back; with the last app, the callbacks still queued are deleted
// unrun, with no lock of the app core held unless the caller holds one. An
// app that is not registered is left alone.
void RemoveApp(App* app);

// The registered app of that name, or null.
App* FindAppByName(const std::string& name);

// The Logger of the registered app of that name, or null. Valid until the app
// is removed.
Logger* LoggerForAppName(const std::string& name);

// The default app; without one the first registered app by name; else null.
App* GetDefaultApp();

bool IsDefaultAppName(const std::string& name);

// Every registered app except the default one, in name order, then the
// default app if there is one.
std::vector<App*> AllApps();

// Destroys every registered app (taking ownership of them): the others first,
// in name order, then the default app.
void DestroyAllApps();

}  // namespace nimbus

#endif  // APP_APP_REGISTRY_H_
