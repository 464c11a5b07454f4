// The app initializer registry: feature modules hook into the life of every
// app by registering a named AppInitializer. App creation calls every enabled
// record's created callback, in byte-wise name order, and records each result
// in the app's result table; app deletion calls every enabled record's
// destroyed callback in the same order.
//
// Records are owned by their modules and must live until the process ends;
// the registry keeps pointers only, is created by the first registration and
// is never freed. Registration takes no lock and must happen before other
// threads run (static initialisation). Every other operation holds the
// registry mutex (recursive, so callbacks may use the registry); lock order:
// app registry mutex, then the registry mutex.
#ifndef APP_APP_INITIALIZER_H_
#define APP_APP_INITIALIZER_H_

#include <cstdint>
#include <map>
#include <string>

namespace nimbus {

class App;

enum InitResult : int32_t {
  kInitResultSuccess = 0,
  kInitResultFailedMissingDependency = 1,
};

struct AppInitializer {
  const char* name;                 // unique; not copied
  InitResult (*created)(App* app);  // may be null: counts as success
  void (*destroyed)(App* app);      // may be null
  bool enabled;
};

// An app's results of its created callbacks, by initializer name.
using InitResults = std::map<std::string, InitResult>;

// Ignores (with a warning) a second record of a name already registered.
void RegisterAppInitializer(AppInitializer* initializer);
void SetAppInitializerEnabled(const char* name, bool enabled);
void SetAllAppInitializersEnabled(bool enabled);
// False for an unknown name.
bool IsAppInitializerEnabled(const char* name);

// Clears results (if given), then calls every enabled created callback and
// stores its result there.
void RunAppCreatedCallbacks(App* app, InitResults* results);
void RunAppDestroyedCallbacks(App* app);

}  // namespace nimbus

#endif  // APP_APP_INITIALIZER_H_
