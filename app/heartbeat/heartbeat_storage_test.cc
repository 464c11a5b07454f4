#include "app/heartbeat/heartbeat_storage.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// Another writer may store each distinct string once and point at it from
// every place it occurs; the file is then smaller than the record it holds.
// What the verifier accepts is read whole, and written back unshared.
TEST_F(HeartbeatStorageTest, SharedStringsAreReadWhole) {
  HeartbeatRecord record;
  record.last_logged_date = "2024-01-30";
  std::vector<std::string> january;
  for (int day = 1; day <= 30; ++day) {
    january.push_back("2024-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day));
  }
  for (const char* agent : {"a/1", "b/2", "c/3", "d/4", "e/5"}) record.heartbeats[agent] = january;
  const std::string shared = testing::SerializeWithSharedStrings(record);
  ASSERT_LT(shared.size(), SerializeHeartbeats(record).size() / 2);
  WriteAll(PathOf(), shared);

  HeartbeatStorage storage = Storage();
  HeartbeatRecord read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, record);
  ASSERT_TRUE(storage.WriteHeartbeats(read));
  EXPECT_TRUE(ReadAll(PathOf()) == SerializeHeartbeats(record));
  EXPECT_TRUE(logger_.Errors().empty());
}

// Sharing that would make the record larger than any file the storage
// reads is refused like a file over the size limit: not read, so never
// replaced by a record that lost what it held.
TEST_F(HeartbeatStorageTest, AFileThatExpandsBeyondTheLimitIsNotRead) {
  const std::string bomb = testing::ExpansionBomb();
  ASSERT_LE(bomb.size(), HeartbeatStorage::kMaxFileSize);
  WriteAll(PathOf(), bomb);
  HeartbeatStorage storage = Storage();
  const std::string path = NativeToUtf8(storage.filename());
  HeartbeatRecord record = SampleRecord();
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  EXPECT_EQ(logger_.Errors(), std::vector<std::string>{"'" + path + "' is too large to read."});
  EXPECT_EQ(ReadAll(PathOf()), bomb);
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

// A record whose file would be too large to read back (a shared file
// written out, or a long one with a date more) is not written: the file stays
// as it was, readable, so that its heartbeats can still be handed out.
TEST_F(HeartbeatStorageTest, ARecordTooLargeToReadBackIsNotWritten) {
  HeartbeatStorage storage = Storage();
  const std::string path = NativeToUtf8(storage.filename());
  ASSERT_TRUE(storage.WriteHeartbeats(SampleRecord()));
  const std::string before = ReadAll(PathOf());

  HeartbeatRecord large;
  large.heartbeats["agent"] = std::vector<std::string>(40000, "2024-03-07");
  ASSERT_GT(SerializeHeartbeats(large).size(), HeartbeatStorage::kMaxFileSize);
  EXPECT_FALSE(storage.WriteHeartbeats(large));
  EXPECT_EQ(ReadAll(PathOf()), before);
  EXPECT_EQ(
      logger_.Errors(),
      std::vector<std::string>{"'" + path + "' would be too large to read; it is not replaced."});

  // One that fits is written, and read back.
  large.heartbeats["agent"].resize(25000);
  ASSERT_LE(SerializeHeartbeats(large).size(), HeartbeatStorage::kMaxFileSize);
  ASSERT_TRUE(storage.WriteHeartbeats(large));
  HeartbeatRecord read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_TRUE(read == large);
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

// Only names a writer of this very file could have made are removed: the
// target's name cut for that tag's length (or whole, as older versions left
// it), then a tag of two plain decimal numbers. Shorter, longer or foreign
// beginnings, and odd numbers, are someone else's files.
TEST_F(HeartbeatStorageTest, RemovesOnlyStaleTemporaryFilesOfItsOwnFile) {
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // The target "heartbeats-test" has 15 characters: with a tag of 11
  // (".4242-0.tmp") 4 are kept, with one of 12 (".2024-12.tmp") 3.
  const Case cases[] = {
      {"hear.4242-0.tmp", true, true},
      {"hea.2024-12.tmp", true, true},
      {"hear.4243-1.tmp", false, false},           // may be being written
      {"heartbeats-test.4242-0.tmp", true, true},  // older versions kept it all
      {"heartbeats-test.17-3.tmp", true, true},
      {"heartbeats-test.4243-0.tmp", false, false},
      // Not one of ours: another beginning, or not the length this tag keeps.
      {"heax.4242-0.tmp", true, false},
      {"h.2024-12.tmp", true, false},
      {".1-1.tmp", true, false},
      {"heart.4242-0.tmp", true, false},
      {"hea.4242-0.tmp", true, false},
      {"heartbeats-te.4242-0.tmp", true, false},
      {"heartbeats-test2.4242-0.tmp", true, false},  // another app's
      // Not a tag this storage writes.
      {"heartbeats-test.notes.tmp", true, false},
      {"heartbeats-test.4242-.tmp", true, false},
      {"heartbeats-test.-1.tmp", true, false},
      {"hear.0424-0.tmp", true, false},
      {"hear.4242-07.tmp", true, false},
      {"hear.4242-0.tmp.tmp", true, false},
      {"hear.4244-0.TMP", true, false},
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

// A target shorter than a tag keeps its whole name in its temporary files,
// so that no file in its folder named only by a tag is taken for one.
TEST_F(HeartbeatStorageTest, AShortNamedFileRemovesOnlyItsOwnTemporaryFiles) {
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const std::pair<const char*, bool> cases[] = {
      {"x.1-1.tmp", true},     {"x.4242-17.tmp", true}, {".1-1.tmp", false},
      {".4242-17.tmp", false}, {"y.1-1.tmp", false},
  };
  for (const auto& c : cases) {
    WriteAll(PathOf(c.first), "partial");
    fs::last_write_time(PathOf(c.first), two_hours_ago);
  }
  HeartbeatStorage storage = Storage("x");
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(PathOf(c.first)), !c.second) << c.first;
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
// fit wherever the target's does. App keys of characters of 1, 2 and 4
// bytes, from short to beyond what the file system takes (the whole path on
// Windows, one name natively, 255 bytes under Wine, which cuts longer names
// silently): every storage whose file could be created can also be written,
// and never writes the file of another key.
TEST(HeartbeatStorageFilenameTest, EveryFileThatCanBeCreatedCanBeWritten) {
  const std::string tag = "long" + std::to_string(std::random_device()() % 100000) + "x";
  struct Case {
    const char* name;
    std::string character;
    size_t from, to;  // counts of the character
  };
  const Case cases[] = {
      {"ASCII", "k", 140, 290},
      {"2 bytes", "\xC3\xA9", 70, 150},
      {"4 bytes", "\xF0\x9F\x98\x80", 35, 75},
  };
  for (const Case& c : cases) {
    int created = 0;
    int refused = 0;
    std::vector<std::pair<NativeString, HeartbeatRecord>> written;
    for (size_t count = c.from; count <= c.to; ++count) {
      RecordingLogger logger;
      std::string key = tag;
      for (size_t i = 0; i < count; ++i) key += c.character;
      HeartbeatStorage storage(key, logger);
      HeartbeatRecord record;
      if (!storage.ReadHeartbeats(&record)) {
        ++refused;
        EXPECT_FALSE(logger.Errors().empty());
        continue;
      }
      ++created;
      record = SampleRecord();
      record.last_logged_date = std::to_string(count);
      EXPECT_TRUE(storage.WriteHeartbeats(record))
          << c.name << ": key of " << count << ", path of " << storage.filename().size();
      HeartbeatRecord read;
      ASSERT_TRUE(storage.ReadHeartbeats(&read)) << c.name << " " << count;
      EXPECT_EQ(read, record) << c.name << " " << count;
      EXPECT_TRUE(logger.Errors().empty()) << c.name << " " << count << ": " << logger.Errors()[0];
      written.emplace_back(storage.filename(), record);
    }
    for (const auto& file : written) {
      RecordingLogger logger;
      HeartbeatRecord read;
      EXPECT_TRUE(HeartbeatStorage::ForFile(file.first, logger).ReadHeartbeats(&read));
      EXPECT_EQ(read, file.second) << c.name << ": overwritten by another key's storage";
      std::error_code ignored;
      fs::remove(fs::path(file.first), ignored);
    }
    // The range reaches the limit from below.
    EXPECT_GT(created, 0) << c.name;
    EXPECT_GT(refused, 0) << c.name;
  }
}

// An app key of non-ASCII characters reaches 255 bytes long before 255
// UTF-16 units. Wine would cut such a name to that of another file (the
// shorter key's, or the live file's own from its temporary one), so it is
// refused at construction with a message that says why, and nothing is read
// or written; one character less works.
TEST_F(HeartbeatStorageTest, ANameThatCannotBeStoredWholeIsRefused) {
  const std::string e_acute = "\xC3\xA9";
  std::string name = "heartbeats-";
  for (int i = 0; i < 123; ++i) name += e_acute;  // 257 bytes, 134 units
  HeartbeatStorage storage =
      HeartbeatStorage::ForFile((folder_.path() / fs::u8path(name)).native(), logger_);
  const std::string path = NativeToUtf8(storage.filename());
  HeartbeatRecord record = SampleRecord();
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  EXPECT_FALSE(storage.WriteHeartbeats(record));
  ASSERT_FALSE(logger_.Errors().empty());
  EXPECT_EQ(logger_.Errors()[0],
            "Unable to use '" + path + "': its file name is longer than 255 bytes.");
  EXPECT_TRUE(testing::ListFolder(folder_.path()).empty());

  name.resize(name.size() - e_acute.size());
  logger_.Clear();
  HeartbeatStorage fitting =
      HeartbeatStorage::ForFile((folder_.path() / fs::u8path(name)).native(), logger_);
  EXPECT_TRUE(fitting.WriteHeartbeats(SampleRecord()));
  EXPECT_TRUE(fitting.ReadHeartbeats(&record));
  EXPECT_EQ(record, SampleRecord());
  EXPECT_TRUE(logger_.Errors().empty());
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
