/*
 * Puts a FIFO at the path where the heartbeat file for a random app key belongs, then runs both
 * commands against it. Each must return without blocking on the FIFO, fail with the
 * unreadable-file message, print nothing to standard output and leave the FIFO in place.
 */
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/heartbeat/fifo_posix_testing.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/path.h"
#include "gtest/gtest.h"
#include "tools/nimbus_heartbeat/nimbus_heartbeat_cli.h"

namespace nimbus_heartbeat {
namespace {

using nimbus::heartbeat::HeartbeatStorage;
using nimbus::heartbeat::testing::FinishesWithoutBlockingOn;
using nimbus::heartbeat::testing::RecordingLogger;
using nimbus::heartbeat::testing::ScopedFifo;

// A FIFO where an app's heartbeat file belongs is reported like a file that
// cannot be read, at once, and left where it is.
TEST(NimbusHeartbeatCliPosixTest, AFifoInPlaceOfTheFileIsReportedWithoutBlocking) {
  RecordingLogger logger;
  // A random suffix keeps this key apart from real apps and from earlier runs.
  const std::string app_key = "tool.fifo" + std::to_string(std::random_device()());
  const std::string path = nimbus::NativeToUtf8(HeartbeatStorage::GetFilename(app_key, logger));
  ScopedFifo fifo(path);
  ASSERT_TRUE(fifo.made()) << path;

  for (const char* command : {"show", "payload"}) {
    int status = -1;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_TRUE(FinishesWithoutBlockingOn(path, [&] {
      status = RunNimbusHeartbeat({command, app_key}, out, err);
    })) << command;
    EXPECT_EQ(status, kExitFailed) << command;
    EXPECT_EQ(out.str(), "") << command;
    EXPECT_NE(err.str().find("No readable heartbeat file for app key '" + app_key + "'"),
              std::string::npos)
        << command << ": " << err.str();
    // Reading must not have removed or replaced the FIFO.
    EXPECT_TRUE(fifo.present()) << command;
  }
}

}  // namespace
}  // namespace nimbus_heartbeat
