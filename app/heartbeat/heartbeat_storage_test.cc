#include "app/heartbeat/heartbeat_storage.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/path.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::RecordingLogger;
using testing::ScopedTempDir;
using testing::WriteAll;

HeartbeatRecord SampleRecord() {
  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["b"] = {"2024-03-05", "2024-03-06"};
  record.heartbeats["a"] = {"2024-03-07"};
  return record;
}

class HeartbeatStorageTest : public ::testing::Test {
 protected:
  HeartbeatStorage Storage(const std::string& name = "heartbeats-test") {
    return HeartbeatStorage::ForFile(folder_.File(name), logger_);
  }
  fs::path PathOf(const std::string& name = "heartbeats-test") const {
    return folder_.path() / name;
  }

  ScopedTempDir folder_;
  RecordingLogger logger_;
};

TEST_F(HeartbeatStorageTest, ANewStorageCreatesAnEmptyFileThatReadsAsDefault) {
  HeartbeatStorage storage = Storage();
  ASSERT_TRUE(fs::exists(PathOf()));
  EXPECT_EQ(fs::file_size(PathOf()), 0u);

  HeartbeatRecord record = SampleRecord();
  EXPECT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, HeartbeatRecord());
  EXPECT_TRUE(logger_.Errors().empty());
}

TEST_F(HeartbeatStorageTest, ConstructionLeavesAnExistingFileAlone) {
  const std::string content = SerializeHeartbeats(SampleRecord());
  WriteAll(PathOf(), content);
  HeartbeatStorage storage = Storage();
  EXPECT_EQ(ReadAll(PathOf()), content);
  HeartbeatRecord record;
  ASSERT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
}

TEST_F(HeartbeatStorageTest, WrittenRecordsReadBack) {
  HeartbeatRecord emptied = SampleRecord();
  emptied.heartbeats["a"].clear();  // an entry without dates is dropped
  HeartbeatRecord expected_emptied = emptied;
  expected_emptied.heartbeats.erase("a");

  struct Case {
    const char* name;
    HeartbeatRecord written;
    HeartbeatRecord read;
  };
  const Case cases[] = {
      {"default", HeartbeatRecord(), HeartbeatRecord()},
      {"two agents", SampleRecord(), SampleRecord()},
      {"entry without dates", emptied, expected_emptied},
  };
  HeartbeatStorage storage = Storage();
  for (const Case& c : cases) {
    ASSERT_TRUE(storage.WriteHeartbeats(c.written)) << c.name;
    HeartbeatRecord read;
    read.last_logged_date = "stale";
    ASSERT_TRUE(storage.ReadHeartbeats(&read)) << c.name;
    EXPECT_EQ(read, c.read) << c.name;
  }
  EXPECT_TRUE(logger_.Errors().empty());
}

TEST_F(HeartbeatStorageTest, AWriteLeavesOnlyTheFileBehind) {
  HeartbeatStorage storage = Storage();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(storage.WriteHeartbeats(SampleRecord()));
  EXPECT_EQ(testing::ListFolder(folder_.path()), std::vector<std::string>{"heartbeats-test"});
  EXPECT_EQ(ReadAll(PathOf()), SerializeHeartbeats(SampleRecord()));
}

TEST_F(HeartbeatStorageTest, ContentThatIsNotARecordReadsAsDefault) {
  const std::string cases[] = {
      std::string("\x0c\x00\x00\x00", 4),  // a root offset and nothing else
      "not a heartbeat file", SerializeHeartbeats(SampleRecord()).substr(0, 40),  // torn by a crash
  };
  HeartbeatStorage storage = Storage();
  for (const std::string& content : cases) {
    WriteAll(PathOf(), content);
    HeartbeatRecord record = SampleRecord();
    EXPECT_TRUE(storage.ReadHeartbeats(&record));
    EXPECT_EQ(record, HeartbeatRecord());
  }
  EXPECT_TRUE(logger_.Errors().empty());

  // The next write replaces the content.
  ASSERT_TRUE(storage.WriteHeartbeats(SampleRecord()));
  HeartbeatRecord record;
  ASSERT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
}

TEST_F(HeartbeatStorageTest, FilesAboveTheSizeLimitAreNotRead) {
  HeartbeatStorage storage = Storage();
  const std::string path = NativeToUtf8(storage.filename());

  // Exactly at the limit: read (and, not being a record, a default record).
  WriteAll(PathOf(), std::string(HeartbeatStorage::kMaxFileSize, 'x'));
  HeartbeatRecord record = SampleRecord();
  EXPECT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, HeartbeatRecord());
  EXPECT_TRUE(logger_.Errors().empty());

  // One byte more: refused, record untouched.
  WriteAll(PathOf(), std::string(HeartbeatStorage::kMaxFileSize + 1, 'x'));
  record = SampleRecord();
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  EXPECT_EQ(logger_.Errors(), std::vector<std::string>{"'" + path + "' is too large to read."});
}

TEST_F(HeartbeatStorageTest, AMissingFolderFailsEveryCallWithItsMessage) {
  HeartbeatStorage storage = Storage("missing/heartbeats-test");
  const std::string path = NativeToUtf8(storage.filename());
  HeartbeatRecord record = SampleRecord();
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  EXPECT_FALSE(storage.WriteHeartbeats(HeartbeatRecord()));
  EXPECT_EQ(logger_.Errors(), (std::vector<std::string>{
                                  "Unable to open '" + path + "'.",
                                  "Unable to open '" + path + "' for reading.",
                                  "Unable to open '" + path + "' for writing.",
                              }));

  // Once the folder exists, the same object works.
  fs::create_directory(folder_.path() / "missing");
  EXPECT_TRUE(storage.WriteHeartbeats(SampleRecord()));
  EXPECT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
}

TEST_F(HeartbeatStorageTest, AFailedReplaceKeepsTheOldContent) {
  HeartbeatStorage storage = Storage();
  // A folder where the file should be cannot be replaced by a file.
  fs::remove(PathOf());
  fs::create_directory(PathOf());
  fs::create_directory(PathOf() / "keep");
  const std::string path = NativeToUtf8(storage.filename());

  EXPECT_FALSE(storage.WriteHeartbeats(SampleRecord()));
  EXPECT_TRUE(fs::is_directory(PathOf() / "keep"));
  EXPECT_EQ(testing::ListFolder(folder_.path()),
            std::vector<std::string>{"heartbeats-test"});  // no temporary left
  EXPECT_EQ(logger_.Errors(), std::vector<std::string>{"Unable to replace '" + path + "'."});
}

TEST_F(HeartbeatStorageTest, RemovesOnlyStaleTemporaryFilesOfItsOwnFile) {
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"heartbeats-test.4242-0.tmp", true, true},   {"heartbeats-test.17-3.tmp", true, true},
      {"heartbeats-test.4243-0.tmp", false, false},  // may be being written
      {"heartbeats-test.notes.tmp", true, false},    // not one of ours
      {"heartbeats-test2.4242-0.tmp", true, false},  // another app's
      {"heartbeats-test.4242-.tmp", true, false},
      // Named with a beginning of the file's name, as writers name them now.
      {"hear.4242-0.tmp", true, true},
      {"heartbeats-te.4242-0.tmp", true, true},
      {"hear.4243-1.tmp", false, false},
      {"heax.4242-0.tmp", true, false},
  };
  for (const Case& c : cases) {
    WriteAll(PathOf(c.name), "partial");
    if (c.old) fs::last_write_time(PathOf(c.name), two_hours_ago);
  }
  HeartbeatStorage storage = Storage();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(PathOf(c.name)), !c.removed) << c.name;
  }
}

// Two writers replacing the same file: the last one wins, and a reader never
// sees anything but a whole record.
TEST_F(HeartbeatStorageTest, ConcurrentWritersNeverTearTheFile) {
  HeartbeatRecord first = SampleRecord();
  HeartbeatRecord second;
  second.last_logged_date = "2025-01-01";
  second.heartbeats["other agent"] = std::vector<std::string>(30, "2024-12-31");
  HeartbeatStorage writer_one = Storage();
  HeartbeatStorage writer_two = Storage();
  HeartbeatStorage reader = Storage();
  ASSERT_TRUE(writer_one.WriteHeartbeats(first));

  std::atomic<bool> stop(false);
  std::atomic<int> failures(0);
  auto write = [&](const HeartbeatStorage& storage, const HeartbeatRecord& record) {
    while (!stop) {
      if (!storage.WriteHeartbeats(record)) ++failures;
    }
  };
  std::thread one(write, std::cref(writer_one), std::cref(first));
  std::thread two(write, std::cref(writer_two), std::cref(second));
  for (int i = 0; i < 300; ++i) {
    HeartbeatRecord read;
    ASSERT_TRUE(reader.ReadHeartbeats(&read));
    ASSERT_TRUE(read == first || read == second) << "read " << i;
  }
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(failures, 0);

  ASSERT_TRUE(writer_two.WriteHeartbeats(second));
  HeartbeatRecord last;
  ASSERT_TRUE(reader.ReadHeartbeats(&last));
  EXPECT_EQ(last, second);
}

TEST(HeartbeatStorageFilenameTest, TheAppKeyLosesItsForbiddenCharacters) {
  struct Case {
    const char* app_key;
    const char* file_name;
  };
  const Case cases[] = {
      {"ab.cd.__NIMBUS_APP_DEFAULT", "heartbeats-abcd__NIMBUS_APP_DEFAULT"},
      {".__NIMBUS_APP_DEFAULT", "heartbeats-__NIMBUS_APP_DEFAULT"},
      {"a:b/c=d:", "heartbeats-abcd"},
      {"/\\?%*:|\"<>.,;=", "heartbeats-"},
      {"keep-these_ (1)!#\xc3\xa9", "heartbeats-keep-these_ (1)!#\xc3\xa9"},
  };
  RecordingLogger logger;
  const std::string folder = AppDataDir("nimbus-heartbeat");
  ASSERT_FALSE(folder.empty());
  for (const Case& c : cases) {
    EXPECT_EQ(NativeToUtf8(HeartbeatStorage::GetFilename(c.app_key, logger)),
              folder + "/" + c.file_name)
        << c.app_key;
  }
  EXPECT_TRUE(logger.Errors().empty());
}

// Writing goes through a temporary file next to the target; its name must
// fit wherever the target's does. App keys from short to beyond what the
// file system takes (the whole path on Windows, one name natively): every
// storage whose file could be created can also be written.
TEST(HeartbeatStorageFilenameTest, EveryFileThatCanBeCreatedCanBeWritten) {
  const std::string tag = "long" + std::to_string(std::random_device()() % 100000) + "x";
  int created = 0;
  int refused = 0;
  for (size_t length = 150; length <= 300; ++length) {
    RecordingLogger logger;
    const std::string key = tag + std::string(length - tag.size(), 'k');
    HeartbeatStorage storage(key, logger);
    HeartbeatRecord record;
    if (!storage.ReadHeartbeats(&record)) {
      ++refused;
      continue;
    }
    ++created;
    EXPECT_TRUE(storage.WriteHeartbeats(SampleRecord()))
        << "key of " << length << " characters, path of " << storage.filename().size();
    ASSERT_TRUE(storage.ReadHeartbeats(&record)) << length;
    EXPECT_EQ(record, SampleRecord()) << length;
    EXPECT_TRUE(logger.Errors().empty()) << length << ": " << logger.Errors()[0];
    std::error_code ignored;
    fs::remove(fs::path(storage.filename()), ignored);
  }
  // The range reaches the limit from below.
  EXPECT_GT(created, 0);
  EXPECT_GT(refused, 0);
}

TEST(HeartbeatStorageFilenameTest, AnAppKeyStorageLivesInTheAppDataFolder) {
  RecordingLogger logger;
  const std::string key = "test.storage" + std::to_string(std::random_device()());
  HeartbeatStorage storage(key, logger);
  const fs::path file(storage.filename());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(NativeToUtf8(file.parent_path().native()), AppDataDir("nimbus-heartbeat"));
  ASSERT_TRUE(storage.WriteHeartbeats(SampleRecord()));
  HeartbeatRecord record;
  ASSERT_TRUE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  fs::remove(file);
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
