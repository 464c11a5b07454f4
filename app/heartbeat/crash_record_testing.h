// Records written by the crash-consistency helper: each depends only on a
// writer tag and a sequence number, and their sizes vary, so a file holding
// anything but one whole record is recognised.
#ifndef APP_HEARTBEAT_CRASH_RECORD_TESTING_H_
#define APP_HEARTBEAT_CRASH_RECORD_TESTING_H_

#include <cstdint>
#include <string>

#include "app/heartbeat/heartbeat_record.h"

namespace nimbus {
namespace heartbeat {
namespace testing {

inline HeartbeatRecord MakeCrashRecord(const std::string& tag, uint64_t number) {
  HeartbeatRecord record;
  record.last_logged_date = tag + "#" + std::to_string(number);
  const uint64_t agents = number % 7 + 1;
  for (uint64_t agent = 0; agent < agents; ++agent) {
    const std::string user_agent = tag + "/agent-" + std::to_string(agent) +
                                   std::string(static_cast<size_t>((number + agent) % 40), '+');
    const uint64_t dates = (number * (agent + 1)) % 30 + 1;
    for (uint64_t date = 0; date < dates; ++date) {
      record.heartbeats[user_agent].push_back(std::to_string(number) + "-" + std::to_string(date));
    }
  }
  return record;
}

// True when record is exactly MakeCrashRecord(tag, n) for some n; *number is
// then n.
inline bool IsWholeCrashRecord(const HeartbeatRecord& record, const std::string& tag,
                               uint64_t* number) {
  const std::string prefix = tag + "#";
  if (record.last_logged_date.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string digits = record.last_logged_date.substr(prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *number = std::stoull(digits);
  return record == MakeCrashRecord(tag, *number);
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_CRASH_RECORD_TESTING_H_
