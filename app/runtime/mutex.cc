#include "app/runtime/mutex.h"

namespace nimbus {
namespace detail {

// The same text on every platform, so a lock failure reads alike in all logs.
const char kMutexAcquireFailedMessage[] = "ret == ((((DWORD )0x00000000L) ) + 0 )";

}  // namespace detail
}  // namespace nimbus
