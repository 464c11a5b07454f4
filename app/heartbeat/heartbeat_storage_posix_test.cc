#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/heartbeat/fifo_posix_testing.h"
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

// A FIFO at the storage path is refused like a file that cannot be opened,
// without waiting for a writer or reader at its other end, and is left in
// place.
TEST(HeartbeatStoragePosixTest, AFifoAtThePathIsRefusedWithoutBlocking) {
  testing::ScopedTempDir folder;
  const std::string path = (folder.path() / "heartbeats-fifo").string();
  testing::ScopedFifo fifo(path);
  ASSERT_TRUE(fifo.made());
  testing::RecordingLogger logger;
  HeartbeatRecord record;
  record.last_logged_date = "untouched";
  bool read = true;
  bool written = true;

  EXPECT_TRUE(testing::FinishesWithoutBlockingOn(path, [&] {
    HeartbeatStorage storage = HeartbeatStorage::ForFile(path, logger);
    read = storage.ReadHeartbeats(&record);
    written = storage.WriteHeartbeats(HeartbeatRecord());
  }));
  EXPECT_FALSE(read);
  EXPECT_FALSE(written);
  EXPECT_EQ(record.last_logged_date, "untouched");
  EXPECT_TRUE(fifo.present()) << "the FIFO was replaced";
  EXPECT_EQ(logger.Errors(), (std::vector<std::string>{
                                 "Unable to open '" + path + "'.",
                                 "Unable to open '" + path + "' for reading.",
                                 "Unable to replace '" + path + "'.",
                             }));
  EXPECT_EQ(testing::ListFolder(folder.path()), std::vector<std::string>{"heartbeats-fifo"});
}

// Other kinds of files that are not plain files are refused the same way.
TEST(HeartbeatStoragePosixTest, ADeviceAtThePathIsRefused) {
  testing::RecordingLogger logger;
  HeartbeatStorage storage = HeartbeatStorage::ForFile("/dev/null", logger);
  HeartbeatRecord record;
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(logger.Errors(), (std::vector<std::string>{
                                 "Unable to open '/dev/null'.",
                                 "Unable to open '/dev/null' for reading.",
                             }));
}

// A storage may be made, and its file name worked out, while the program
// exits (an app created or a heartbeat written from a static destructor):
// nothing the name needs may have been destroyed by then. The handler is
// registered before the first name is worked out, so it runs after every
// static that first use creates is gone.
TEST(HeartbeatStorageDeathTest, TheFileNameIsWorkedOutWhileTheProgramExits) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        // The child ends without the test environment's TearDown: its empty
        // application-data sandbox goes last, here.
        std::atexit([] {
          const char* sandbox = std::getenv("XDG_DATA_HOME");
          std::error_code ignored;
          if (sandbox != nullptr && std::strstr(sandbox, "nimbus_heartbeat_test_") != nullptr) {
            std::filesystem::remove(sandbox, ignored);
          }
        });
        std::atexit([] {
          testing::RecordingLogger logger;
          const NativeString name = HeartbeatStorage::GetFilename("a.b:c", logger, false);
          std::fprintf(stderr, "at exit: %s\n", NativeToUtf8(name).c_str());
        });
        testing::RecordingLogger logger;
        HeartbeatStorage::GetFilename("first.use", logger, false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "at exit: .*/heartbeats-abc\n");
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
