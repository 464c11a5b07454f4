#include <cstdlib>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

// Sets XDG_DATA_HOME for the test's duration.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& folder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) old_ = old;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  ~ScopedDataHome() { setenv("XDG_DATA_HOME", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(HeartbeatStoragePosixTest, WithoutAStorageFolderEveryCallFails) {
  testing::ScopedTempDir home;
  testing::WriteAll(home.path() / "nimbus-heartbeat", "a file in the way");
  ScopedDataHome data_home(home.path().string());
  testing::RecordingLogger logger;

  HeartbeatStorage storage("app.key", logger);
  EXPECT_TRUE(storage.filename().empty());
  HeartbeatRecord record;
  record.last_logged_date = "untouched";
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_FALSE(storage.WriteHeartbeats(record));
  EXPECT_EQ(record.last_logged_date, "untouched");
  EXPECT_EQ(logger.Errors(), (std::vector<std::string>{
                                 "Could not create directory " + home.path().string() +
                                     "/nimbus-heartbeat: non-directory already exists",
                                 "Unable to open '' for reading.",
                                 "Unable to open '' for writing.",
                             }));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
