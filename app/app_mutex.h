// g_app_mutex: the app core's shared recursive mutex. It guards the app
// registry and the library registry, and is taken before any other app-core
// mutex. Created during static initialisation and never destroyed; do not
// use it from other modules' static initialisers.
#ifndef APP_APP_MUTEX_H_
#define APP_APP_MUTEX_H_

#include "app/runtime/mutex.h"

namespace nimbus {

extern Mutex& g_app_mutex;

}  // namespace nimbus

#endif  // APP_APP_MUTEX_H_
