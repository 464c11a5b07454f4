// Crash consistency of the storage file: writer processes are killed at
// random moments, and the file must always verify and hold one whole record.
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/heartbeat/child_process_testing.h"
#include "app/heartbeat/crash_record_testing.h"
#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/stress_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

using testing::ChildProcess;
using testing::IsWholeCrashRecord;
using testing::MakeCrashRecord;
using testing::ReadAll;

class HeartbeatCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(storage_.WriteHeartbeats(MakeCrashRecord("start", 0))); }

  std::unique_ptr<ChildProcess> StartWriter(const std::string& tag) {
    return ChildProcess::Start(testing::HelperProgramPath("heartbeat_crash_writer"),
                               {path_.native(), NativeString(tag.begin(), tag.end())});
  }

  // The file's bytes verify, and the record read through the storage is one
  // whole record of one of the writers.
  ::testing::AssertionResult HoldsAWholeRecord(const std::set<std::string>& tags) {
    const std::string content = ReadAll(path_);
    HeartbeatRecord parsed;
    if (ParseHeartbeats(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                        &parsed) != ParseResult::kRecord) {
      return ::testing::AssertionFailure()
             << "the file does not verify (" << content.size() << " bytes)";
    }
    HeartbeatRecord record;
    if (!storage_.ReadHeartbeats(&record)) {
      return ::testing::AssertionFailure() << "the file cannot be read";
    }
    uint64_t number;
    for (const std::string& tag : tags) {
      if (IsWholeCrashRecord(record, tag, &number)) {
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "not a whole record: " << record.last_logged_date;
  }

  // Waits (generously) until the file differs from `before`.
  bool AwaitChange(const std::string& before, ChildProcess& writer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadAll(path_) == before) {
      if (!writer.Running() || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  testing::ScopedTempDir folder_;
  const std::filesystem::path path_ = folder_.path() / "heartbeats-crash";
  testing::RecordingLogger logger_;
  HeartbeatStorage storage_ = HeartbeatStorage::ForFile(path_.native(), logger_);
};

TEST_F(HeartbeatCrashTest, AWriterKilledAtAnyMomentLeavesAWholeRecord) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int kills = nimbus::testing::StressCount(200);
  std::set<std::string> tags = {"start"};
  for (int kill = 0; kill < kills; ++kill) {
    const std::string tag = "w" + std::to_string(kill);
    tags.insert(tag);
    const std::string before = ReadAll(path_);
    auto writer = StartWriter(tag);
    ASSERT_NE(writer, nullptr);
    // Kill once the writer is replacing the file in a loop, at a random
    // moment of it.
    ASSERT_TRUE(AwaitChange(before, *writer)) << "kill " << kill;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    writer->Kill();
    ASSERT_TRUE(HoldsAWholeRecord(tags)) << "kill " << kill;
  }
  // The temporary files of killed writers ("<start of the file's name>.<pid>-
  // <n>.tmp", no longer than the file's name) are the only leftovers.
  const std::string file_name = "heartbeats-crash";
  const std::regex temporary_name(R"(([a-z-]*)\.[0-9]+-[0-9]+\.tmp)");
  for (const std::string& name : testing::ListFolder(folder_.path())) {
    std::smatch match;
    EXPECT_TRUE(name == file_name ||
                (std::regex_match(name, match, temporary_name) &&
                 file_name.compare(0, match[1].length(), match[1].str()) == 0 &&
                 name.size() <= file_name.size()))
        << name;
  }
}

// Two processes replacing the file at once, and this one reading it all the
// while: every read sees one whole record; the last writer wins.
TEST_F(HeartbeatCrashTest, ConcurrentWriterProcessesNeverTearTheFile) {
  auto first = StartWriter("first");
  auto second = StartWriter("second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int reads = nimbus::testing::StressCount(1000);
  for (int read = 0; read < reads; ++read) {
    ASSERT_TRUE(HoldsAWholeRecord({"start", "first", "second"})) << "read " << read;
  }
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(second->Running());
  first->Kill();
  second->Kill();
  EXPECT_TRUE(logger_.Errors().empty());

  ASSERT_TRUE(storage_.WriteHeartbeats(MakeCrashRecord("last", 1)));
  HeartbeatRecord record;
  ASSERT_TRUE(storage_.ReadHeartbeats(&record));
  EXPECT_EQ(record, MakeCrashRecord("last", 1));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
