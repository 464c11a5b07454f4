/*
 * Tests the start-up timing code through Recorded, which builds a StartupReport around two
 * lambdas. Its clock returns the settable now and counts each read. Its writer collects lines
 * under a mutex so racing threads can write. The cases check the line format, once-only reporting
 * with the time of the first mark, silence when disabled or clockless, a single line from an
 * eight-thread race, and that the real process clock starts small and advances.
 */
#include "embedding/standin/startup_timing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lattice_standin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A report whose clock reads `now` and whose lines are collected.
struct Recorded {
  explicit Recorded(bool enabled)
      : report(
            enabled,
            [this] {
              ++clock_reads;
              return now;
            },
            [this](const std::string& line) {
              std::lock_guard<std::mutex> lock(mutex);
              lines.push_back(line);
            }) {}
  int64_t now = 0;
  int clock_reads = 0;
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared after the fields its lambdas use, so they are constructed before it and destroyed
  // after it.
  StartupReport report;
};

TEST(StartupTimingTest, LinesHaveTheDocumentedFormat) {
  const struct {
    StartupMilestone milestone;
    int64_t milliseconds;
    const char* line;
  } cases[] = {
      {StartupMilestone::kEngineStart, 0, "Lattice engine: 0 ms from process start to engine start"},
      {StartupMilestone::kFirstFrameDrawn, 123,
       "Lattice engine: 123 ms from process start to first frame drawn"},
      {StartupMilestone::kWindowShown, 4567,
       "Lattice engine: 4567 ms from process start to window shown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartupLine(c.milestone, c.milliseconds), c.line);
  }
}

TEST(StartupTimingTest, EachMilestoneIsReportedOnceWithTheTimeItWasFirstReached) {
  Recorded recorded(true);
  recorded.now = 10;
  recorded.report.Mark(StartupMilestone::kEngineStart);
  recorded.now = 25;
  recorded.report.Mark(StartupMilestone::kFirstFrameDrawn);
  recorded.now = 30;
  recorded.report.Mark(StartupMilestone::kEngineStart);  // again: no line
  // now is 30 here, but the 25 ms line already written for this milestone stands and the clock is
  // not read.
  recorded.report.Mark(StartupMilestone::kFirstFrameDrawn);
  recorded.now = 41;
  recorded.report.Mark(StartupMilestone::kWindowShown);
  recorded.report.Mark(StartupMilestone::kWindowShown);
  EXPECT_THAT(recorded.lines,
              ElementsAre("Lattice engine: 10 ms from process start to engine start",
                          "Lattice engine: 25 ms from process start to first frame drawn",
                          "Lattice engine: 41 ms from process start to window shown"));
  // Three first marks read the clock: engine start, first frame and window shown; the repeated
  // marks read nothing.
  EXPECT_EQ(recorded.clock_reads, 3) << "the clock is read only for a first time";
}

TEST(StartupTimingTest, DisabledOrClocklessReportsWriteNothing) {
  Recorded disabled(false);
  disabled.report.Mark(StartupMilestone::kEngineStart);
  disabled.report.Mark(StartupMilestone::kWindowShown);
  EXPECT_THAT(disabled.lines, IsEmpty());
  EXPECT_EQ(disabled.clock_reads, 0);

  Recorded clockless(true);
  clockless.now = -1;
  // A clock of -1 means the process start is unknown: the flag is still claimed, but no line is
  // written.
  clockless.report.Mark(StartupMilestone::kFirstFrameDrawn);
  clockless.now = 7;
  clockless.report.Mark(StartupMilestone::kFirstFrameDrawn);  // already claimed
  EXPECT_THAT(clockless.lines, IsEmpty());
}

TEST(StartupTimingTest, ThreadsRacingForAMilestoneGiveOneLine) {
  Recorded recorded(true);
  recorded.now = 5;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads times 100 marks make 800 calls on one milestone; the exchange lets only one of
    // them write.
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        recorded.report.Mark(StartupMilestone::kWindowShown);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_THAT(recorded.lines,
              ElementsAre("Lattice engine: 5 ms from process start to window shown"));
}

TEST(StartupTimingTest, TheProcessClockCountsFromTheStartOfThisProcess) {
  const int64_t first = MillisecondsSinceProcessStart();
  // A result of -1 would mean the platform clock failed.
  ASSERT_GE(first, 0);
  // This test process started moments ago, not hours.
  EXPECT_LT(first, 30 * 60 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int64_t second = MillisecondsSinceProcessStart();
  // A 60 ms sleep is checked against only 40 ms, which leaves slack below the requested time.
  EXPECT_GE(second - first, 40) << "the clock must advance with real time";
}

}  // namespace
}  // namespace lattice_standin
