/*
 * Measures time since process creation by subtracting the creation FILETIME from the current
 * system time, both counted in 100 ns units, then dividing by 10000 for milliseconds.
 */
#include <windows.h>

#include "embedding/standin/startup_timing.h"

namespace lattice_standin {
namespace {

int64_t Ticks(const FILETIME& time) {  // 100 ns units
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

}  // namespace

int64_t MillisecondsSinceProcessStart() {
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    return -1;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t elapsed = Ticks(now) - Ticks(creation);
  // 25,000,000 ticks give 2500 ms; a negative gap gives 0.
  return elapsed >= 0 ? elapsed / 10000 : 0;
}

}  // namespace lattice_standin
