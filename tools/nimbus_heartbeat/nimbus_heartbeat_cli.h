// The nimbus-heartbeat support tool: looks into an app's heartbeat file.
//
//   nimbus-heartbeat show APP_KEY
//       Prints the stored record as JSON: the file's path, the last logged
//       date, and each user agent with its dates. Changes nothing.
//   nimbus-heartbeat payload APP_KEY
//       Runs the all-heartbeats request once, as the host would: prints the
//       payload and, on a second line, the JSON it decodes to. The handed
//       out heartbeats are cleared from the file, as after a real request.
//
// APP_KEY is the key the host uses: the package name, a full stop and the app
// name ("com.example.__NIMBUS_APP_DEFAULT").
//
// Exit status: 0 on success (also when nothing is stored), 1 when the file is
// missing, unreadable or not a heartbeat record, or the request fails, 2 for
// bad usage. Messages go to `err`, one line each.
#ifndef TOOLS_NIMBUS_HEARTBEAT_NIMBUS_HEARTBEAT_CLI_H_
#define TOOLS_NIMBUS_HEARTBEAT_NIMBUS_HEARTBEAT_CLI_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace nimbus_heartbeat {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// `args` excludes the program name.
int RunNimbusHeartbeat(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace nimbus_heartbeat

#endif  // TOOLS_NIMBUS_HEARTBEAT_NIMBUS_HEARTBEAT_CLI_H_
