#include "app/heartbeat/heartbeat_controller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/heartbeat/base64.h"
#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/heartbeat/zlib_wrapper.h"
#include "app/user_agent.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFiles;
using testing::ReadAll;
using testing::RecordingLogger;
using testing::ScopedTempDir;
using testing::WriteAll;

// A date that tests set, and can hold: while held, GetDate waits, which
// keeps the controller's worker inside a task.
class FakeDateProvider : public DateProvider {
 public:
  std::string GetDate() const override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    return date_;
  }
  void Set(const std::string& date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = date;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until GetDate has been called `count` times in all.
  void AwaitCalls(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string date_ = "2024-03-07";  // guarded by mutex_
  bool held_ = false;                // guarded by mutex_
  mutable int calls_ = 0;            // guarded by mutex_
};

// Base64 and gzip undone.
std::string DecodePayload(const std::string& payload) {
  std::string compressed;
  if (!Base64Decode(payload, &compressed)) return "<not base64>";
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::unique_ptr<uint8_t[]> text;
  size_t size = 1 << 20;
  if (zlib.UncompressIntoNewBuffer(&text, &size,
                                   reinterpret_cast<const uint8_t*>(compressed.data()),
                                   compressed.size()) != 0) {
    return "<not gzip>";
  }
  return std::string(reinterpret_cast<const char*>(text.get()), size);
}

HeartbeatRecord Record(const std::string& last_logged_date,
                       std::map<std::string, std::vector<std::string>> heartbeats) {
  HeartbeatRecord record;
  record.last_logged_date = last_logged_date;
  record.heartbeats = std::move(heartbeats);
  return record;
}

// Dates 2024-01-01, 2024-01-02, ... (first..last day of January).
std::vector<std::string> JanuaryDays(int first, int last) {
  std::vector<std::string> days;
  for (int day = first; day <= last; ++day) {
    char text[16];
    std::snprintf(text, sizeof(text), "2024-01-%02d", day);
    days.push_back(text);
  }
  return days;
}

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<HeartbeatController> NewController() {
    return std::make_unique<HeartbeatController>(
        HeartbeatStorage::ForFile(path_.native(), logger_, files_), dates_,
        [this] {
          std::lock_guard<std::mutex> lock(user_agent_mutex_);
          return user_agent_;
        },
        [this] { return now_.load(); });
  }
  void SetUserAgent(const std::string& user_agent) {
    std::lock_guard<std::mutex> lock(user_agent_mutex_);
    user_agent_ = user_agent;
  }
  void Log(HeartbeatController& controller) {
    controller.LogHeartbeat();
    controller.WaitForPendingTasks();
  }
  HeartbeatRecord Stored() const {
    const std::string content = ReadAll(path_);
    HeartbeatRecord record;
    EXPECT_EQ(
        ParseHeartbeats(reinterpret_cast<const uint8_t*>(content.data()), content.size(), &record),
        ParseResult::kRecord)
        << "the file holds no valid record";
    return record;
  }
  void Store(const HeartbeatRecord& record) { WriteAll(path_, SerializeHeartbeats(record)); }

  ScopedTempDir folder_;
  const fs::path path_ = folder_.path() / "heartbeats-test";
  RecordingLogger logger_;
  testing::FaultInjectingFiles files_;
  FakeDateProvider dates_;
  std::atomic<int64_t> now_{1000000};
  std::mutex user_agent_mutex_;
  std::string user_agent_ = "ua/1";  // guarded by user_agent_mutex_
};

TEST_F(HeartbeatControllerTest, TheFirstHeartbeatOfADayIsStored) {
  auto controller = NewController();
  Log(*controller);
  EXPECT_EQ(Stored(), Record("2024-03-07", {{"ua/1", {"2024-03-07"}}}));

  // The next day appends, under the user agent current then.
  dates_.Set("2024-03-08");
  SetUserAgent("ua/2");
  Log(*controller);
  EXPECT_EQ(Stored(), Record("2024-03-08", {{"ua/1", {"2024-03-07"}}, {"ua/2", {"2024-03-08"}}}));
  EXPECT_TRUE(logger_.Errors().empty());
}

TEST_F(HeartbeatControllerTest, ASecondHeartbeatOnTheSameDayLeavesTheFile) {
  auto controller = NewController();
  Log(*controller);
  // Content the controller would replace by a record if it read the file.
  WriteAll(path_, "unread");
  SetUserAgent("ua/2");
  Log(*controller);
  EXPECT_EQ(ReadAll(path_), "unread");
}

TEST_F(HeartbeatControllerTest, ANewProcessOnTheSameDayAdoptsTheStoredDate) {
  Log(*NewController());
  const std::string first_content = ReadAll(path_);
  ASSERT_EQ(Stored(), Record("2024-03-07", {{"ua/1", {"2024-03-07"}}}));

  SetUserAgent("ua/2");
  auto controller = NewController();
  Log(*controller);
  EXPECT_EQ(ReadAll(path_), first_content);  // read, not written

  WriteAll(path_, "unread");
  Log(*controller);
  EXPECT_EQ(ReadAll(path_), "unread");  // the adopted date short-circuits
}

TEST_F(HeartbeatControllerTest, KeepsTheNewestThirtyDatesOfTheCurrentAgent) {
  Store(Record("2024-01-30", {{"ua/1", JanuaryDays(1, 30)}, {"other", JanuaryDays(1, 31)}}));
  dates_.Set("2024-01-31");
  auto controller = NewController();
  Log(*controller);
  // Only the list that grew is trimmed.
  EXPECT_EQ(Stored(),
            Record("2024-01-31", {{"ua/1", JanuaryDays(2, 31)}, {"other", JanuaryDays(1, 31)}}));
}

// Another program may have kept more than thirty dates. A new day costs
// the list its oldest date only: the list does not grow, and dates another
// writer chose to keep are not thrown away.
TEST_F(HeartbeatControllerTest, AListLongerThanTheLimitLosesOnlyItsOldestDate) {
  std::vector<std::string> december;
  for (int day = 1; day <= 31; ++day) {
    char text[16];
    std::snprintf(text, sizeof(text), "2023-12-%02d", day);
    december.push_back(text);
  }
  std::vector<std::string> stored = december;  // 35 dates, oldest first
  for (const std::string& day : JanuaryDays(1, 4)) stored.push_back(day);
  Store(Record("2024-01-04", {{"ua/1", stored}, {"other", stored}}));

  dates_.Set("2024-01-05");
  auto controller = NewController();
  Log(*controller);
  std::vector<std::string> expected(stored.begin() + 1, stored.end());
  expected.push_back("2024-01-05");
  ASSERT_EQ(expected.size(), 35u);
  EXPECT_EQ(Stored(), Record("2024-01-05", {{"ua/1", expected}, {"other", stored}}));
}

// A file of another writer that stores each distinct string once: the
// heartbeat of a new day is added to every date it holds.
TEST_F(HeartbeatControllerTest, SharedStringsAreKeptByTheNextHeartbeat) {
  HeartbeatRecord stored = Record("2024-01-30", {});
  for (const char* agent : {"a/1", "b/2", "c/3", "d/4", "e/5"}) {
    stored.heartbeats[agent] = JanuaryDays(1, 30);
  }
  WriteAll(path_, testing::SerializeWithSharedStrings(stored));
  dates_.Set("2024-01-31");
  auto controller = NewController();
  Log(*controller);
  HeartbeatRecord expected = stored;
  expected.last_logged_date = "2024-01-31";
  expected.heartbeats["ua/1"] = {"2024-01-31"};
  EXPECT_EQ(Stored(), expected);
  EXPECT_TRUE(logger_.Errors().empty());
}

// A file the storage refuses to read is left as it is by every operation.
TEST_F(HeartbeatControllerTest, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string bomb = testing::ExpansionBomb();
  WriteAll(path_, bomb);
  auto controller = NewController();
  Log(*controller);
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
  controller->WaitForPendingTasks();
  EXPECT_TRUE(ReadAll(path_) == bomb) << "the file was replaced";
  EXPECT_EQ(logger_.Errors().size(), 3u);
}

TEST_F(HeartbeatControllerTest, AClockGoingBackLogsNothing) {
  dates_.Set("2024-01-10");
  auto controller = NewController();
  Log(*controller);
  const std::string content = ReadAll(path_);

  dates_.Set("2024-01-09");
  Log(*controller);
  EXPECT_EQ(ReadAll(path_), content);

  // A new process behind the file's date writes nothing either.
  auto second = NewController();
  Log(*second);
  EXPECT_EQ(ReadAll(path_), content);

  // Once the clock passes the stored date, logging resumes.
  dates_.Set("2024-01-11");
  Log(*second);
  EXPECT_EQ(Stored(), Record("2024-01-11", {{"ua/1", {"2024-01-10", "2024-01-11"}}}));
}

TEST_F(HeartbeatControllerTest, HandsOutAllHeartbeatsOnceADay) {
  Store(Record("2024-03-07", {{"b", {"2024-03-05", "2024-03-06"}}, {"a", {"2024-03-07"}}}));
  auto controller = NewController();

  const std::string payload = controller->GetAndResetStoredHeartbeats();
  EXPECT_EQ(DecodePayload(payload), R"({"heartbeats":[{"agent":"a","dates":["2024-03-07"]},)"
                                    R"({"agent":"b","dates":["2024-03-05","2024-03-06"]}],)"
                                    R"("version":"2"})");
  EXPECT_EQ(Stored(), Record("2024-03-07", {}));

  // Later the same day nothing more is handed out, and the file is left.
  Store(Record("2024-03-07", {{"c", {"2024-03-07"}}}));
  now_ += 30;
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), Record("2024-03-07", {{"c", {"2024-03-07"}}}));

  // The next day it is.
  dates_.Set("2024-03-08");
  now_ += 30;
  EXPECT_EQ(DecodePayload(controller->GetAndResetStoredHeartbeats()),
            R"({"heartbeats":[{"agent":"c","dates":["2024-03-07"]}],)"
            R"("version":"2"})");
}

TEST_F(HeartbeatControllerTest, NothingStoredGivesAnEmptyPayload) {
  auto controller = NewController();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  Store(Record("2024-03-07", {}));
  now_ += 30;
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
}

TEST_F(HeartbeatControllerTest, HandsOutTodaysUserAgent) {
  Store(
      Record("2024-03-07",
             {{"x", {"2024-03-01", "2024-03-07"}}, {"y", {"2024-03-07"}}, {"z", {"2024-03-02"}}}));
  auto controller = NewController();
  // The first agent (in byte order) with today loses it; all else stays.
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "x");
  EXPECT_EQ(
      Stored(),
      Record("2024-03-07", {{"x", {"2024-03-01"}}, {"y", {"2024-03-07"}}, {"z", {"2024-03-02"}}}));
  // Once a day.
  now_ += 30;
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
  EXPECT_EQ(Stored().heartbeats.at("y"), std::vector<std::string>{"2024-03-07"});
}

TEST_F(HeartbeatControllerTest, TodaysAgentIsGoneAfterAllWereHandedOut) {
  Store(Record("2024-03-07", {{"x", {"2024-03-07"}}}));
  auto controller = NewController();
  EXPECT_NE(controller->GetAndResetStoredHeartbeats(), "");
  Store(Record("2024-03-07", {{"x", {"2024-03-07"}}}));
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), Record("2024-03-07", {{"x", {"2024-03-07"}}}));
}

TEST_F(HeartbeatControllerTest, TodayUnderTheEmptyAgentIsNotHandedOut) {
  Store(Record("2024-03-07", {{"", {"2024-03-07"}}, {"x", {"2024-03-07"}}}));
  auto controller = NewController();
  // The walk ends at the first agent with today, the empty one.
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), Record("2024-03-07", {{"", {"2024-03-07"}}, {"x", {"2024-03-07"}}}));
}

TEST_F(HeartbeatControllerTest, TodaysOnlyDateLeavesNoEntry) {
  Store(Record("2024-03-07", {{"x", {"2024-03-07"}}}));
  auto controller = NewController();
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "x");
  EXPECT_EQ(Stored(), Record("2024-03-07", {}));
}

// Each request operation is accepted at most once per 30 seconds, whatever
// the data; the two operations are throttled independently.
TEST_F(HeartbeatControllerTest, RequestsAreThrottledPerOperation) {
  struct Case {
    const char* name;
    std::string (HeartbeatController::*request)();
  };
  const Case cases[] = {
      {"all", &HeartbeatController::GetAndResetStoredHeartbeats},
      {"today", &HeartbeatController::GetAndResetTodaysStoredHeartbeats},
  };
  for (const Case& c : cases) {
    auto controller = NewController();
    int day = 1;
    // A new day with today stored, so that an accepted call has a result.
    auto next_day = [&] {
      const std::string today = JanuaryDays(day, day)[0];
      ++day;
      dates_.Set(today);
      Store(Record(today, {{"x", {today}}}));
    };
    const int64_t start = now_;

    next_day();
    EXPECT_NE((controller.get()->*c.request)(), "") << c.name;
    next_day();
    now_ = start + 29;
    EXPECT_EQ((controller.get()->*c.request)(), "") << c.name;
    EXPECT_EQ(Stored().heartbeats.size(), 1u) << c.name;  // nothing ran
    now_ = start + 30;
    EXPECT_NE((controller.get()->*c.request)(), "") << c.name;

    // The other operation is not throttled by this one.
    next_day();
    const Case& other = &c == &cases[0] ? cases[1] : cases[0];
    EXPECT_NE((controller.get()->*other.request)(), "") << c.name;

    // A clock set back does not block requests until it catches up.
    next_day();
    now_ = start - 3600;
    EXPECT_NE((controller.get()->*c.request)(), "") << c.name;
    now_ = start;
  }
}

// The largest payload that fits is handed out; one character more and the
// request returns nothing, the heartbeats being cleared all the same.
TEST_F(HeartbeatControllerTest, PayloadsAboveTheLimitAreDropped) {
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>('!' + random() % 90);
  auto record_with = [&](size_t agent_size) {
    return Record("2024-03-07", {{noise.substr(0, agent_size), {"2024-03-07"}}});
  };
  // Base64 without padding never has a length of 4k + 1, so the first size
  // above the limit is 1026 or 1027 characters.
  size_t fitting = 0;
  for (size_t size = 600; size < noise.size(); ++size) {
    const std::string payload = HeartbeatController::CompressAndEncode(
        HeartbeatController::BuildHeartbeatPayload(record_with(size + 1)));
    if (payload.empty()) {
      fitting = size;
      break;
    }
  }
  ASSERT_NE(fitting, 0u);
  const std::string largest = HeartbeatController::CompressAndEncode(
      HeartbeatController::BuildHeartbeatPayload(record_with(fitting)));
  EXPECT_GE(largest.size(), 1020u);
  EXPECT_LE(largest.size(), HeartbeatController::kMaxPayloadSize);
  {
    // The encoding of the next size really is too long (not a failure).
    const std::string json = HeartbeatController::BuildHeartbeatPayload(record_with(fitting + 1));
    ZLib zlib;
    zlib.SetGzipHeaderMode();
    std::vector<uint8_t> compressed(json.size() + 100);
    size_t size = compressed.size();
    ASSERT_EQ(zlib.Compress(compressed.data(), &size, reinterpret_cast<const uint8_t*>(json.data()),
                            json.size()),
              0);
    std::string encoded;
    Base64EncodeUrlSafe(std::string(compressed.begin(), compressed.begin() + size), &encoded);
    EXPECT_GT(encoded.size(), HeartbeatController::kMaxPayloadSize);
  }

  Store(record_with(fitting));
  auto controller = NewController();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), largest);

  dates_.Set("2024-03-08");
  now_ += 30;
  Store(record_with(fitting + 1));
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(Stored(), Record("2024-03-07", {}));
}

// A request whose task does not answer in time returns empty, and the task,
// finding its caller gone, leaves the heartbeats for a later request.
TEST_F(HeartbeatControllerTest, ATimedOutRequestLosesNoHeartbeats) {
  const HeartbeatRecord stored = Record("2024-03-07", {{"x", {"2024-03-06", "2024-03-07"}}});
  struct Case {
    const char* name;
    std::string (HeartbeatController::*request)();
    const char* later_result;
  };
  const Case cases[] = {
      {"all", &HeartbeatController::GetAndResetStoredHeartbeats, nullptr},
      {"today", &HeartbeatController::GetAndResetTodaysStoredHeartbeats, "x"},
  };
  for (const Case& c : cases) {
    Store(stored);
    auto controller = NewController();
    const int calls_before = dates_.calls();
    dates_.Hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ((controller.get()->*c.request)(), "") << c.name;
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << c.name;
    EXPECT_LT(waited, std::chrono::seconds(10)) << c.name;
    dates_.AwaitCalls(calls_before + 1);  // the task did start
    dates_.Release();
    controller->WaitForPendingTasks();
    EXPECT_EQ(Stored(), stored) << c.name;

    now_ += 30;
    const std::string later = (controller.get()->*c.request)();
    if (c.later_result != nullptr) {
      EXPECT_EQ(later, c.later_result) << c.name;
    } else {
      EXPECT_EQ(DecodePayload(later), R"({"heartbeats":[{"agent":"x","dates":)"
                                      R"(["2024-03-06","2024-03-07"]}],"version":"2"})")
          << c.name;
    }
  }
}

// The task that is already clearing the file when its caller gives up puts
// the heartbeats back: the file holds the original record again, nothing is
// marked as handed out, and a later request returns them all.
TEST_F(HeartbeatControllerTest, ATaskClearingWhenItsCallerGivesUpPutsTheHeartbeatsBack) {
  const HeartbeatRecord stored =
      Record("2024-03-07", {{"x", {"2024-03-06", "2024-03-07"}}, {"y", {"2024-03-05"}}});
  struct Case {
    const char* name;
    std::string (HeartbeatController::*request)();
    HeartbeatRecord while_held;  // the file after the clearing write
    const char* later_result;    // decoded for the all-heartbeats request
  };
  const Case cases[] = {
      {"all", &HeartbeatController::GetAndResetStoredHeartbeats, Record("2024-03-07", {}),
       R"({"heartbeats":[{"agent":"x","dates":["2024-03-06","2024-03-07"]},)"
       R"({"agent":"y","dates":["2024-03-05"]}],"version":"2"})"},
      {"today", &HeartbeatController::GetAndResetTodaysStoredHeartbeats,
       Record("2024-03-07", {{"x", {"2024-03-06"}}, {"y", {"2024-03-05"}}}), "x"},
  };
  for (const Case& c : cases) {
    Store(stored);
    auto controller = NewController();
    std::mutex mutex;
    std::condition_variable caller_returned;
    bool returned = false;           // guarded by mutex
    int held = 0;                    // guarded by mutex
    std::string content_while_held;  // guarded by mutex
    HeartbeatController::HooksForTesting hooks;
    hooks.after_clearing_write = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++held;
      content_while_held = ReadAll(path_);
      caller_returned.wait(lock, [&] { return returned; });
    };
    controller->SetHooksForTesting(hooks);

    EXPECT_EQ((controller.get()->*c.request)(), "") << c.name;
    {
      std::lock_guard<std::mutex> lock(mutex);
      returned = true;
    }
    caller_returned.notify_all();
    controller->WaitForPendingTasks();

    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(held, 1) << c.name << ": the task did not reach its clearing write";
      HeartbeatRecord cleared;
      ASSERT_EQ(ParseHeartbeats(reinterpret_cast<const uint8_t*>(content_while_held.data()),
                                content_while_held.size(), &cleared),
                ParseResult::kRecord)
          << c.name;
      EXPECT_EQ(cleared, c.while_held) << c.name;
    }
    EXPECT_EQ(Stored(), stored) << c.name << ": the heartbeats were not put back";

    // Not marked as handed out: the same request, once allowed again, gets
    // everything.
    controller->SetHooksForTesting({});
    now_ += 30;
    const std::string later = (controller.get()->*c.request)();
    if (c.request == &HeartbeatController::GetAndResetStoredHeartbeats) {
      EXPECT_EQ(DecodePayload(later), c.later_result) << c.name;
    } else {
      EXPECT_EQ(later, c.later_result) << c.name;
    }
  }
}

TEST_F(HeartbeatControllerTest, StorageFailuresChangeNothing) {
  // A folder in place of the file: reads fail, so nothing is logged or
  // handed out, and the next day's attempt is not blocked.
  auto controller = NewController();
  fs::remove(path_);
  fs::create_directory(path_);
  Log(*controller);
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "");
  EXPECT_FALSE(logger_.Errors().empty());

  fs::remove(path_);
  WriteAll(path_, "");
  Log(*controller);
  EXPECT_EQ(Stored(), Record("2024-03-07", {{"ua/1", {"2024-03-07"}}}));
}

// A write that fails (a full disk, a refused rename, no room for a new
// file) marks nothing as done: the file keeps what it held, and the same
// operation later the same day tries again, and then succeeds.
TEST_F(HeartbeatControllerTest, AFailedWriteMarksNothingAsDone) {
  const FileWriteResult failures[] = {
      FileWriteResult::kWriteFailed, FileWriteResult::kReplaceFailed, FileWriteResult::kOpenFailed};
  for (const FileWriteResult failure : failures) {
    const int kind = static_cast<int>(failure);
    fs::remove(path_);
    auto controller = NewController();
    files_.FailReplacesWith(failure);
    Log(*controller);
    EXPECT_EQ(ReadAll(path_), "") << kind;
    files_.FailReplacesWith(FileWriteResult::kOk);
    Log(*controller);
    EXPECT_EQ(Stored(), Record("2024-03-07", {{"ua/1", {"2024-03-07"}}})) << kind;

    const HeartbeatRecord stored = Record("2024-03-07", {{"x", {"2024-03-06", "2024-03-07"}}});
    Store(stored);
    files_.FailReplacesWith(failure);
    now_ += 30;
    EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "") << kind;
    EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "") << kind;
    EXPECT_EQ(Stored(), stored) << kind;
    files_.FailReplacesWith(FileWriteResult::kOk);
    now_ += 30;
    EXPECT_EQ(controller->GetAndResetTodaysStoredHeartbeats(), "x") << kind;
    EXPECT_EQ(DecodePayload(controller->GetAndResetStoredHeartbeats()),
              R"({"heartbeats":[{"agent":"x","dates":["2024-03-06"]}],"version":"2"})")
        << kind;
    EXPECT_EQ(Stored(), Record("2024-03-07", {})) << kind;
  }
}

// Whether call returns within a bound far above its expected time. A call
// that does not is left running, and *leak (what it uses) with it, so that
// the test fails instead of hanging.
template <typename T>
bool ReturnsInTime(std::function<void()> call, std::unique_ptr<T>* leak) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread([call, returned] {
    call();
    returned->set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  leak->release();
  return false;
}

// Stop lets the running task end; a task queued behind it never runs, also
// one that was due already, and after Stop nothing runs or waits for the
// worker.
TEST_F(HeartbeatControllerTest, StopRunsNoTaskThatHasNotStarted) {
  auto controller = NewController();
  HeartbeatController::HooksForTesting hooks;
  hooks.stopping = [&] { dates_.Release(); };
  controller->SetHooksForTesting(hooks);
  // A request whose task is held in GetDate keeps the worker busy; on the
  // empty file it writes nothing.
  dates_.Hold();
  std::thread requester([&] { controller->GetAndResetTodaysStoredHeartbeats(); });
  dates_.AwaitCalls(1);
  controller->LogHeartbeat();  // due at once, queued behind the request
  controller->Stop();
  requester.join();
  EXPECT_EQ(ReadAll(path_), "") << "a task queued before Stop ran";
  EXPECT_EQ(dates_.calls(), 1);

  controller->LogHeartbeat();
  HeartbeatController* const stopped = controller.get();
  EXPECT_TRUE(ReturnsInTime([stopped] { stopped->WaitForPendingTasks(); }, &controller))
      << "WaitForPendingTasks waited for a stopped worker";
  EXPECT_EQ(ReadAll(path_), "");
}

TEST(HeartbeatPayloadTest, BuildsCompactJsonInKeyOrder) {
  struct Case {
    HeartbeatRecord record;
    const char* json;
  };
  const Case cases[] = {
      {HeartbeatRecord(), R"({"heartbeats":[],"version":"2"})"},
      {Record("ignored", {{"b/2", {"d1", "d2"}}, {"a/1", {"d3"}}}),
       R"({"heartbeats":[{"agent":"a/1","dates":["d3"]},)"
       R"({"agent":"b/2","dates":["d1","d2"]}],"version":"2"})"},
      {Record("", {{"say \"hi\"\\", {"d"}}}),
       R"({"heartbeats":[{"agent":"say \"hi\"\\","dates":["d"]}],)"
       R"("version":"2"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeartbeatController::BuildHeartbeatPayload(c.record), c.json);
  }
}

TEST(HeartbeatPayloadTest, EncodesAsUrlSafeGzip) {
  const std::string texts[] = {
      "", R"({"heartbeats":[],"version":"2"})",
      std::string(5000, 'a'),  // compresses well below the limit
  };
  for (const std::string& text : texts) {
    const std::string encoded = HeartbeatController::CompressAndEncode(text);
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-_"),
              std::string::npos)
        << encoded;
    EXPECT_EQ(DecodePayload(encoded), text);
    EXPECT_EQ(encoded.substr(0, 4), "H4sI");  // 1F 8B 08 ...
  }
}

// Logging from several threads while requests run: one heartbeat per day,
// and no race (this test is most useful under ThreadSanitizer).
TEST_F(HeartbeatControllerTest, ConcurrentCallersAreSerialisedByTheWorker) {
  auto controller = NewController();
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) controller->LogHeartbeat();
    });
  }
  std::string handed_out;
  for (int i = 0; i < 5 && handed_out.empty(); ++i) {
    now_ += 30;
    handed_out = controller->GetAndResetStoredHeartbeats();
  }
  for (std::thread& thread : loggers) thread.join();
  controller->WaitForPendingTasks();

  // The day's single heartbeat is either handed out or still stored.
  const HeartbeatRecord left = Stored();
  EXPECT_EQ(left.last_logged_date, "2024-03-07");
  if (handed_out.empty()) {
    EXPECT_EQ(left, Record("2024-03-07", {{"ua/1", {"2024-03-07"}}}));
  } else {
    EXPECT_EQ(DecodePayload(handed_out),
              R"({"heartbeats":[{"agent":"ua/1","dates":["2024-03-07"]}],)"
              R"("version":"2"})");
    EXPECT_EQ(left, Record("2024-03-07", {}));
  }
}

// The production wiring: the app key's file, the registry's user agent and
// the system's date.
TEST(HeartbeatControllerWiringTest, LogsTodayUnderTheProcessUserAgent) {
  RegisterLibrary("heartbeat-wiring-test", "1.0");
  const std::string user_agent = GetUserAgent();
  ASSERT_NE(user_agent.find("heartbeat-wiring-test/1.0"), std::string::npos);
  RecordingLogger logger;
  DateProviderImpl date_provider;
  const std::string key = "wiring.test" + std::to_string(std::random_device()());
  {
    HeartbeatController controller(key, logger, date_provider);
    controller.LogHeartbeat();
    controller.WaitForPendingTasks();
  }
  HeartbeatStorage storage(key, logger);
  HeartbeatRecord record;
  ASSERT_TRUE(storage.ReadHeartbeats(&record));
  const std::string today = date_provider.GetDate();
  EXPECT_EQ(record.last_logged_date, today);
  EXPECT_EQ(record.heartbeats[user_agent], std::vector<std::string>{today});
  EXPECT_TRUE(logger.Errors().empty());
  fs::remove(fs::path(storage.filename()));
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
