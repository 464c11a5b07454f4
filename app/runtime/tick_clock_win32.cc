#include <windows.h>

#include "app/runtime/tick_clock.h"

namespace nimbus {
namespace scheduler {

uint64_t TickCountMs() { return GetTickCount64(); }

}  // namespace scheduler
}  // namespace nimbus
