/*
 * Tests the process-wide log functions and the Logger chain built on them: level filtering, printf
 * formatting, cutting long messages, swapping the callback, assertion handling, nesting and thread
 * exclusion. The LogTest fixture puts back the default level and callback after each test.
 * CaptureLines installs Capture, which appends a (level, text) pair to lines_ for every message
 * that reaches the callback, so the tests compare lines_ with what they expect.
 */
#include "app/log.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/death_test_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

typedef std::vector<std::pair<LogLevel, std::string>> Lines;

// The data pointer must be a Lines*; the message is copied into a std::string, so the record does
// not depend on the message buffer once the call returns.
void Capture(LogLevel level, const char* message, void* data) {
  static_cast<Lines*>(data)->emplace_back(level, message);
}

// Restores the process-wide defaults, which every test may change.
class LogTest : public ::testing::Test {
 protected:
  // Runs even when an expectation fails, so a changed level or callback never leaks into the next
  // test.
  void TearDown() override {
    SetLogLevel(kLogLevelInfo);
    SetLogCallback(nullptr, nullptr);
  }
  void CaptureLines() { SetLogCallback(Capture, &lines_); }

  Lines lines_;
};

// With the default level Info, Verbose and Debug print nothing, and each higher level prints its
// name, a colon and the text, ending with a newline.
TEST_F(LogTest, DefaultsWriteInfoAndAboveToStandardOutput) {
  struct Case {
    LogLevel level;
    const char* expected;
  };
  const Case cases[] = {
      {kLogLevelVerbose, ""},         {kLogLevelDebug, ""},
      {kLogLevelInfo, "INFO: x\n"},   {kLogLevelWarning, "WARNING: x\n"},
      {kLogLevelError, "ERROR: x\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    LogMessage(c.level, "%s", "x");
    // The level is streamed into the failure message so a failing case names itself.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
  }
}

TEST_F(LogTest, FreeFunctionsUseTheirLevelAndFormat) {
  // Verbose is the lowest level used here, so every call below reaches the callback.
  SetLogLevel(kLogLevelVerbose);
  CaptureLines();
  LogDebug("d%d", 1);
  LogInfo("i%s", "2");
  LogWarning("w%c", '3');
  // C99 length modifiers, which the old Windows runtime printf lacks.
  LogError("e%zu/%lld", sizeof(int32_t), -4LL);
  // Worked formats: "%02d" with 5 gives "a05", "%x" with 255 gives "vff", and sizeof(int32_t) is
  // 4, so the error line reads "e4/-4".
  LogAssert("a%02d", 5);
  LogMessage(kLogLevelVerbose, "v%x", 255);
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelDebug, "d1"), Pair(kLogLevelInfo, "i2"),
                                  Pair(kLogLevelWarning, "w3"), Pair(kLogLevelError, "e4/-4"),
                                  Pair(kLogLevelAssert, "a05"), Pair(kLogLevelVerbose, "vff")));
}

TEST_F(LogTest, ProcessLevelFiltersBelowItself) {
  CaptureLines();
  // Filtering keeps a message whose level is at or above the process level: Warning is dropped,
  // while Error and Assert pass.
  SetLogLevel(kLogLevelError);
  EXPECT_EQ(GetLogLevel(), kLogLevelError);
  LogWarning("dropped");
  LogError("kept");
  LogAssert("kept too");
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelError, "kept"), Pair(kLogLevelAssert, "kept too")));
}

// 600 characters come out as 510, and exactly 510 come out whole, so the cut falls at 510
// characters.
TEST_F(LogTest, LongMessagesAreCutTo510Characters) {
  CaptureLines();
  const std::string long_text(600, 'a');
  LogInfo("%s", long_text.c_str());
  LogInfo("%s", std::string(510, 'b').c_str());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].second, std::string(510, 'a'));
  EXPECT_EQ(lines_[1].second, std::string(510, 'b'));
}

// Under a custom callback an assertion is only a message and the process goes on, unlike the
// default callback in the death test below.
TEST_F(LogTest, AssertWithCustomCallbackContinues) {
  CaptureLines();
  LogAssert("app != nullptr");
  LogInfo("still running");
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelAssert, "app != nullptr"),
                                  Pair(kLogLevelInfo, "still running")));
}

TEST_F(LogTest, CheckLogsTheFailedConditionOnce) {
  CaptureLines();
  int evaluations = 0;
  const void* app = nullptr;
  // NIMBUS_CHECK yields its condition's value and evaluates it once, so evaluations ends at 1;
  // only the false check logs, with the condition's source text at Assert level.
  EXPECT_TRUE(NIMBUS_CHECK(++evaluations == 1));
  EXPECT_FALSE(NIMBUS_CHECK(app != nullptr));
  EXPECT_EQ(evaluations, 1);
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelAssert, "app != nullptr")));
}

TEST_F(LogTest, NullCallbackRestoresDefaultAndKeepsData) {
  int marker = 0;
  CaptureLines();
  // A null callback brings back DefaultLogCallback, but the data pointer passed with it is still
  // stored and reported.
  SetLogCallback(nullptr, &marker);
  void* data = nullptr;
  EXPECT_EQ(GetLogCallback(&data), &DefaultLogCallback);
  EXPECT_EQ(data, &marker);

  SetLogCallback(Capture, &lines_);
  EXPECT_EQ(GetLogCallback(&data), &Capture);
  EXPECT_EQ(data, &lines_);
}

TEST_F(LogTest, GetLogCallbackWithoutDataPointerAsserts) {
  CaptureLines();
  // With no place to put the data, the callback is still returned and an assertion naming
  // callback_data is logged.
  EXPECT_EQ(GetLogCallback(nullptr), &Capture);
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelAssert, "callback_data")));
}

// Logs once more from inside the callback, on the same thread.
void LogAgain(LogLevel level, const char* message, void* data) {
  Capture(level, message, data);
  // Only a Warning triggers the nested call, and that call logs at Info, so the nesting stops
  // after one level.
  if (level == kLogLevelWarning) LogInfo("nested %d", 2);
}

TEST_F(LogTest, CallbackMayLogAgainOnTheSameThread) {
  SetLogCallback(LogAgain, &lines_);
  // The test only finishes if a log made from inside the callback on the same thread does not
  // block; the nested line comes second because Capture records the outer one first.
  LogWarning("outer %d", 1);
  EXPECT_THAT(lines_,
              ElementsAre(Pair(kLogLevelWarning, "outer 1"), Pair(kLogLevelInfo, "nested 2")));
}

// Fails if two threads are ever inside the callback at once, or if a message
// arrives torn.
struct Exclusive {
  bool inside = false;
  int overlaps = 0;
  int torn = 0;
  int received = 0;
};

void CheckExclusive(LogLevel, const char* message, void* data) {
  auto* state = static_cast<Exclusive*>(data);
  // If another thread entered before this one cleared inside, the two calls overlapped.
  if (state->inside) ++state->overlaps;
  state->inside = true;
  const std::string text(message);
  // A whole message is 64 copies of one letter; any other length or a mixed letter means the text
  // was torn. The size test comes first, so text[0] is never read on a mismatch of length alone.
  if (text.size() != 64 || text.find_first_not_of(text[0]) != std::string::npos) ++state->torn;
  ++state->received;
  state->inside = false;
}

// Four threads each log 300 messages of their own letter ('a' to 'd'), so 1200 messages must
// arrive, with no overlap and no torn text.
TEST_F(LogTest, ThreadsNeverShareTheCallbackOrTheBuffer) {
  Exclusive state;
  SetLogCallback(CheckExclusive, &state);
  constexpr int kThreads = 4;
  constexpr int kMessages = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text(64, static_cast<char>('a' + t));
      for (int i = 0; i < kMessages; ++i) LogError("%s", text.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(state.received, kThreads * kMessages);
  EXPECT_EQ(state.overlaps, 0);
  EXPECT_EQ(state.torn, 0);
}

TEST_F(LogTest, AssertUnderDefaultCallbackWritesThenAborts) {
  // Standard output goes to a file, which stdio buffers fully: the line only
  // arrives if the callback flushes before aborting.
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(LogAssert("Failed to load %s.", "schema"),
                                  "ASSERT: Failed to load schema.\n");
}

// Shares LogTest's TearDown, so each chain test also leaves the process defaults behind.
class LoggerChainTest : public LogTest {};

TEST_F(LoggerChainTest, MessagePassesEveryLevelOnTheWayUp) {
  struct Case {
    LogLevel process_level;
    LogLevel logger_level;
    LogLevel message_level;
    bool written;
  };
  // A message is written only when its level is at or above both the logger's level and the
  // process level. For example, process Info with logger Verbose drops Debug, and process Assert
  // drops even Error.
  const Case cases[] = {
      // A verbose app logger under the default system level.
      {kLogLevelInfo, kLogLevelVerbose, kLogLevelDebug, false},
      {kLogLevelInfo, kLogLevelVerbose, kLogLevelInfo, true},
      {kLogLevelInfo, kLogLevelVerbose, kLogLevelError, true},
      // The app logger's own level wins over a permissive process level.
      {kLogLevelVerbose, kLogLevelError, kLogLevelWarning, false},
      {kLogLevelVerbose, kLogLevelError, kLogLevelError, true},
      {kLogLevelVerbose, kLogLevelVerbose, kLogLevelVerbose, true},
      {kLogLevelAssert, kLogLevelVerbose, kLogLevelError, false},
  };
  CaptureLines();
  for (const Case& c : cases) {
    lines_.clear();
    SetLogLevel(c.process_level);
    // A fresh logger for each case, with the system logger as its parent, so a level set in one
    // case does not carry into the next.
    Logger logger(&g_system_logger);
    logger.SetLogLevel(c.logger_level);
    logger.LogMessage(c.message_level, "m%d", 1);
    if (c.written) {
      EXPECT_THAT(lines_, ElementsAre(Pair(c.message_level, "m1")))
          << c.process_level << "/" << c.logger_level << "/" << c.message_level;
    } else {
      EXPECT_TRUE(lines_.empty()) << c.process_level << "/" << c.logger_level << "/"
                                  << c.message_level;
    }
  }
}

TEST_F(LoggerChainTest, MembersUseTheirLevels) {
  CaptureLines();
  SetLogLevel(kLogLevelVerbose);
  Logger logger(&g_system_logger);
  // A new logger reports the process level that was set just before it was created.
  EXPECT_EQ(logger.GetLogLevel(), kLogLevelVerbose);
  logger.LogDebug("d");
  logger.LogInfo("i%d", 1);
  logger.LogWarning("w");
  logger.LogError("e");
  logger.LogAssert("a");
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelDebug, "d"), Pair(kLogLevelInfo, "i1"),
                                  Pair(kLogLevelWarning, "w"), Pair(kLogLevelError, "e"),
                                  Pair(kLogLevelAssert, "a")));
}

TEST_F(LoggerChainTest, SystemLoggerLevelIsTheProcessLevel) {
  // Setting either one shows up in the other, because the system logger reads and writes the
  // process level.
  g_system_logger.SetLogLevel(kLogLevelWarning);
  EXPECT_EQ(GetLogLevel(), kLogLevelWarning);
  SetLogLevel(kLogLevelDebug);
  EXPECT_EQ(g_system_logger.GetLogLevel(), kLogLevelDebug);
}

TEST_F(LoggerChainTest, ChainOfLoggersFiltersAtEachStep) {
  CaptureLines();
  Logger middle(&g_system_logger);
  middle.SetLogLevel(kLogLevelWarning);
  Logger leaf(&middle);
  // The leaf hands this message to the middle logger's parent check, which compares it with
  // Warning and drops it before the system logger sees it.
  leaf.LogInfo("dropped by the middle logger");
  leaf.LogWarning("w");
  EXPECT_THAT(lines_, ElementsAre(Pair(kLogLevelWarning, "w")));
}

}  // namespace
}  // namespace nimbus
