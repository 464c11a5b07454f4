#include "app/app_mutex.h"

namespace nimbus {

// Never destroyed: registry work may still run from static destructors.
Mutex& g_app_mutex = *new Mutex(Mutex::kRecursive);

}  // namespace nimbus
