// HeartbeatRecord: the in-memory form of an app's heartbeat storage file.
//
// last_logged_date is the UTC date ("%Y-%m-%d") of the last day a heartbeat
// was logged for the app, empty if none. heartbeats maps each user-agent text
// to the dates on which it was logged and which have not been handed out yet,
// oldest first; keys are in byte-wise order. A default record is empty.
#ifndef APP_HEARTBEAT_HEARTBEAT_RECORD_H_
#define APP_HEARTBEAT_HEARTBEAT_RECORD_H_

#include <map>
#include <string>
#include <vector>

namespace nimbus {
namespace heartbeat {

struct HeartbeatRecord {
  std::string last_logged_date;
  std::map<std::string, std::vector<std::string>> heartbeats;

  bool operator==(const HeartbeatRecord& other) const {
    return last_logged_date == other.last_logged_date && heartbeats == other.heartbeats;
  }
  bool operator!=(const HeartbeatRecord& other) const { return !(*this == other); }
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_RECORD_H_
