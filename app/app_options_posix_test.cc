/*
 * Checks that a FIFO standing where the first default configuration file belongs does not block
 * loading and does not stop LoadDefault from falling back to the second file. A temporary folder
 * holds the FIFO and a valid second file. The config directory points there only while the loads
 * run inside FinishesWithoutBlockingOn.
 */
#include <memory>
#include <string>

#include "app/app_options.h"
#include "app/heartbeat/fifo_posix_testing.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/log_capture_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using heartbeat::testing::FinishesWithoutBlockingOn;
using heartbeat::testing::ScopedFifo;
using heartbeat::testing::ScopedTempDir;
using ::testing::IsEmpty;

// A FIFO named like the first configuration file counts as a missing file:
// nothing waits for a writer at its other end, and the search goes on to
// the second name.
TEST(AppOptionsPosixTest, AFifoInPlaceOfAConfigurationFileIsSkippedWithoutBlocking) {
  ScopedTempDir folder;
  const std::string fifo_path = (folder.path() / "nimbus-services-desktop.json").string();
  ScopedFifo fifo(fifo_path);
  ASSERT_TRUE(fifo.made());
  heartbeat::testing::WriteAll(folder.path() / "nimbus-services.json", R"json({
    "project_info": {"project_id": "second-project"},
    "client": [{"client_info": {"mobilesdk_app_id": "second-app",
                                "android_client_info": {"package_name": "p"}},
                "api_key": [{"current_key": "second-key"}]}]})json");
  AppOptions::SetConfigFileDirectory(folder.path().string());

  testing::ScopedLogCapture log;
  // Starts true so the EXPECT_FALSE below also fails if the lambda never ran the load.
  bool loaded_fifo = true;
  std::unique_ptr<AppOptions> options;
  EXPECT_TRUE(FinishesWithoutBlockingOn(fifo_path, [&] {
    AppOptions ignored;
    loaded_fifo = AppOptions::LoadFromJsonConfigFile(fifo_path.c_str(), &ignored);
    options = AppOptions::LoadDefault();
  }));
  // Reset before any ASSERT can return from the test, so later tests never search the removed
  // temporary folder.
  AppOptions::SetConfigFileDirectory("");

  EXPECT_FALSE(loaded_fifo);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->app_id(), "second-app");
  EXPECT_EQ(options->api_key(), "second-key");
  // No error lines: the FIFO is passed over like a missing file, which the loader skips silently.
  EXPECT_THAT(log.lines(),
              ::testing::Not(::testing::Contains(::testing::Pair(kLogLevelError, ::testing::_))));
  EXPECT_TRUE(fifo.present());
}

}  // namespace
}  // namespace nimbus
