#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "embedding/standin/startup_timing.h"

namespace lattice_standin {

int64_t MillisecondsSinceProcessStart() {
  // Field 22 of /proc/self/stat: the start time in clock ticks after boot.
  // The command name (field 2) may hold spaces; the fields after it follow
  // its closing parenthesis.
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (name_end == std::string::npos || ticks_per_second <= 0 ||
      clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return -1;
  }
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
  }
  if (!fields) {
    return -1;
  }
  char* end = nullptr;
  const long long start_ticks = std::strtoll(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') {
    return -1;
  }
  const int64_t start_ms = static_cast<int64_t>(start_ticks) * 1000 / ticks_per_second;
  const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return now_ms >= start_ms ? now_ms - start_ms : 0;
}

}  // namespace lattice_standin
