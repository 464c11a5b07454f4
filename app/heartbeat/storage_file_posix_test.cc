#include <filesystem>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/heartbeat/storage_file.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ScopedTempDir;

// A link planted at the name of the next temporary file, leading to another
// file or nowhere, neither redirects the write nor becomes the heartbeat
// file: the replace skips the name, and the link stays as it was.
TEST(StorageFilePosixTest, APlantedLinkNeverRedirectsTheWrite) {
  ScopedTempDir folder;
  testing::RecordingLogger logger;
  const fs::path target = folder.path() / "heartbeats-test";
  const fs::path victim = folder.path() / "victim";
  const fs::path nowhere = folder.path() / "nowhere";
  testing::WriteAll(victim, "precious");
  HeartbeatStorage storage = HeartbeatStorage::ForFile(target.native(), logger);

  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["a"] = {"2024-03-07"};
  const unsigned long next = detail::TakeTemporaryNumber() + 1;
  std::vector<fs::path> links;
  for (unsigned long i = 0; i < 4; ++i) {
    links.push_back(detail::TemporaryPathFor(target.native(), next + i));
    fs::create_symlink(i % 2 == 0 ? victim : nowhere, links.back());
  }
  ASSERT_TRUE(storage.WriteHeartbeats(record));

  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_FALSE(fs::exists(nowhere)) << "a file was created through a dangling link";
  EXPECT_FALSE(fs::is_symlink(target)) << "the heartbeat file became a link";
  HeartbeatRecord read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, record);
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_TRUE(fs::is_symlink(links[i])) << i;
    EXPECT_EQ(fs::read_symlink(links[i]), i % 2 == 0 ? victim : nowhere) << i;
  }
  EXPECT_TRUE(logger.Errors().empty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
