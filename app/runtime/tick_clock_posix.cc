/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into whole milliseconds, dropping any
 * sub-millisecond remainder.
 */
#include <ctime>

#include "app/runtime/tick_clock.h"

namespace nimbus {
namespace scheduler {

uint64_t TickCountMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace scheduler
}  // namespace nimbus
