// What the sample application asks of the Nimbus core bridge at start-up, and
// how it shows the bridge's replies to a person.
//
// At start-up it initialises the core, then the default app, then lists the
// apps. The default app's options come from the entry-point arguments
// --api-key=, --app-id=, --messaging-sender-id=, --project-id= (sent empty
// when not given, so that the host fills them from the configuration file
// beside the program) and --database-url=, --storage-bucket=, --tracking-id=
// (left out when not given).
#ifndef SAMPLE_APP_NIMBUS_REQUESTS_H_
#define SAMPLE_APP_NIMBUS_REQUESTS_H_

#include <string>
#include <vector>

#include "sample_app/app_host.h"
#include "sample_app/sample_app.h"

namespace sample_app {

std::vector<StartupRequest> NimbusStartupRequests(const std::vector<std::string>& arguments);

// One line about a reply on one of the bridge's channels ("app X ready:
// ...", "apps: ...", "error CODE: ..."); the API key is not shown. Empty when
// the channel is not the bridge's or the reply is not one of its envelopes.
std::string DescribeNimbusReply(const std::string& channel, const Bytes& reply);

// The channel name without the bridge's common prefix, for display.
std::string ShortChannelName(const std::string& channel);

}  // namespace sample_app

#endif  // SAMPLE_APP_NIMBUS_REQUESTS_H_
