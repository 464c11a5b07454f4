// The scheduler's clock: milliseconds since an arbitrary fixed point
// (system start on Windows), monotonic, never set back, 64 bits wide.
#ifndef APP_RUNTIME_TICK_CLOCK_H_
#define APP_RUNTIME_TICK_CLOCK_H_

#include <cstdint>

namespace nimbus {
namespace scheduler {

uint64_t TickCountMs();

}  // namespace scheduler
}  // namespace nimbus

#endif  // APP_RUNTIME_TICK_CLOCK_H_
