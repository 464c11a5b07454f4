/*
 * Checks how report names are formatted and parsed, how reports are ordered by age, how a census
 * counts reports and finds the oldest, and how RemoveOldReports prunes a folder. The pruning tests
 * run it against FakeFolder, an ordered map from name to write time. Its flags make listing or
 * removal fail, and a counter records how many listings were made.
 */
#include "crash_report/report_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace crash_report {
namespace {

// Fails the calling test if the name did not fit in ReportName, then returns a wide-string copy
// that EXPECT_EQ can compare.
std::wstring Name(const UtcTime& time, uint32_t process_id) {
  ReportName name;
  FormatReportName(time, process_id, &name);
  EXPECT_FALSE(name.truncated());
  return name.c_str();
}

TEST(ReportNameTest, NamesTheUtcTimeAndProcess) {
  EXPECT_EQ(Name({2024, 5, 21, 13, 45, 2}, 4242), L"orvanta-20240521-134502-4242.dmp");
  // The earliest year the format accepts, and a one-digit process id written without padding.
  EXPECT_EQ(Name({1601, 1, 1, 0, 0, 0}, 4), L"orvanta-16010101-000000-4.dmp");
  // The longest name: the largest date and a ten-digit process id still fit in ReportName.
  EXPECT_EQ(Name({9999, 12, 31, 23, 59, 59}, UINT32_MAX),
            L"orvanta-99991231-235959-4294967295.dmp");
}

TEST(ReportNameTest, EveryNameItMakesIsAReport) {
  // The last time has second 60, so a leap second must parse as well.
  const UtcTime times[] = {
      {2024, 5, 21, 13, 45, 2}, {1601, 1, 1, 0, 0, 0}, {9999, 12, 31, 23, 59, 60}};
  for (const UtcTime& time : times) {
    for (uint32_t process_id : {0u, 7u, 4242u, UINT32_MAX}) {
      const std::wstring name = Name(time, process_id);
      ReportAge age;
      ASSERT_TRUE(ParseReportName(name.c_str(), 99, &age)) << name.size();
      // The stamp reads as the decimal digits yyyymmddhhmmss. For example, {2024, 5, 21, 13, 45,
      // 2} gives 20240521134502. The ull on the first factor keeps the whole product in 64 bits.
      EXPECT_EQ(age.stamp,
                ((((time.year * 100ull + time.month) * 100 + time.day) * 100 + time.hour) * 100 +
                 time.minute) *
                        100 +
                    time.second);
      EXPECT_EQ(age.write_time, 99u);
      EXPECT_EQ(std::wstring(age.name.c_str()), name);
    }
  }
}

TEST(ReportNameTest, NothingElseIsAReport) {
  // Each entry differs from a valid name in one way: letter case, a prefix or suffix, a trailing
  // space, the digits of the process id, a field's width, a separator, a field out of range, or a
  // year before 1601.
  const wchar_t* const others[] = {
      L"",
      L"notes.txt",
      L"orvanta-20240521-134502-4242.dmp.bak",
      L"orvanta-20240521-134502-4242.DMP",
      L"Orvanta-20240521-134502-4242.dmp",
      L"xorvanta-20240521-134502-4242.dmp",
      L"orvanta-20240521-134502-4242.dmp ",
      L"orvanta-20240521-134502-04242.dmp",        // leading zero
      L"orvanta-20240521-134502-.dmp",             // no process
      L"orvanta-20240521-134502-42949672950.dmp",  // eleven digits
      L"orvanta-20240521-134502-4294967296.dmp",   // beyond 32 bits
      L"orvanta-20240521-134502-12a.dmp",
      L"orvanta-2024052-134502-1.dmp",
      L"orvanta-202405211-134502-1.dmp",
      L"orvanta-20240521-13450-1.dmp",
      L"orvanta-20240521_134502-1.dmp",
      L"orvanta-20241321-134502-1.dmp",  // month 13
      L"orvanta-20240021-134502-1.dmp",  // month 0
      L"orvanta-20240500-134502-1.dmp",  // day 0
      L"orvanta-20240532-134502-1.dmp",  // day 32
      L"orvanta-20240521-244502-1.dmp",  // hour 24
      L"orvanta-20240521-136002-1.dmp",  // minute 60
      L"orvanta-20240521-134561-1.dmp",  // second 61
      L"orvanta-16000521-134502-1.dmp",  // before Windows' clock starts
      L"orvanta-20240521-134502-1",
      L"orvanta-",
  };
  for (const wchar_t* name : others) {
    ReportAge age;
    // The failure message narrows each wide character to a char, which is enough for these ASCII
    // names.
    EXPECT_FALSE(ParseReportName(name, 0, &age))
        << std::string(name, name + std::wstring(name).size());
  }
}

// Fails the calling test if `name` is not a report.
ReportAge Age(const wchar_t* name, uint64_t write_time) {
  ReportAge age;
  EXPECT_TRUE(ParseReportName(name, write_time, &age));
  return age;
}

// a is a second earlier than b although its process id and write time are larger. c and b share a
// second, and c's write time of 50 beats 100. b and d tie on both, so the names decide: "-10.dmp"
// sorts before "-12.dmp". IsOlder(d, d) is false, so the order is strict.
TEST(ReportNameTest, OlderIsTheEarlierTimeThenTheEarlierWriteThenTheName) {
  const ReportAge a = Age(L"orvanta-20240521-134502-9000.dmp", 500);
  const ReportAge b = Age(L"orvanta-20240521-134503-10.dmp", 100);
  EXPECT_TRUE(IsOlder(a, b)) << "the time in the name counts first, not the process id";
  EXPECT_FALSE(IsOlder(b, a));
  const ReportAge c = Age(L"orvanta-20240521-134503-12.dmp", 50);
  EXPECT_TRUE(IsOlder(c, b)) << "within one second the file's write time";
  const ReportAge d = Age(L"orvanta-20240521-134503-12.dmp", 100);
  EXPECT_TRUE(IsOlder(b, d)) << "then the name";
  EXPECT_FALSE(IsOlder(d, b));
  EXPECT_FALSE(IsOlder(d, d));
}

// The ".dmp.txt" entry carries the earliest time of all but is not a report, so it is neither
// counted nor chosen as oldest.
TEST(ReportNameTest, CensusCountsReportsOnlyAndFindsTheOldest) {
  ReportCensus census;
  EXPECT_EQ(census.reports(), 0);
  EXPECT_EQ(census.oldest(), nullptr);
  census.Offer(L"orvanta-20240521-134502-8.dmp", 3);
  census.Offer(L"orvanta-19990101-000000-1.dmp.txt", 0);
  census.Offer(L"orvanta-20240521-134501-9.dmp", 9);
  census.Offer(L"readme.txt", 0);
  census.Offer(L"orvanta-20240522-000000-1.dmp", 1);
  EXPECT_EQ(census.reports(), 3);
  EXPECT_EQ(std::wstring(census.oldest()), L"orvanta-20240521-134501-9.dmp");
}

// A folder in memory: name -> write time.
class FakeFolder {
 public:
  // Ordered by name, so ForEach offers entries in name order rather than age order.
  std::map<std::wstring, uint64_t> files;
  bool listable = true;
  bool removable = true;
  // Counts every ForEach call, including those that fail.
  int listings = 0;

  template <typename F>
  bool ForEach(F offer) {
    ++listings;
    if (!listable) return false;
    for (const auto& [name, time] : files) offer(name.c_str(), time);
    return true;
  }
  bool Remove(const wchar_t* name) {
    if (!removable) return false;
    // True only when the name was present and erased.
    return files.erase(name) == 1;
  }
};

// Every report falls on the same day and minute, so `second` alone orders them by time.
std::wstring Report(int second, int process_id) {
  return Name({2024, 5, 21, 13, 45, second}, static_cast<uint32_t>(process_id));
}

TEST(ReportNameTest, RemovesTheOldestBeyondTenAndTouchesNothingElse) {
  FakeFolder folder;
  // Twelve reports, their process ids against their order.
  for (int i = 0; i < 12; ++i) folder.files[Report(i, 1000 - i)] = 0;
  // The first has a leading zero in its process id and the second a suffix. Both carry older times
  // than any report, so they survive only if they are never treated as reports.
  const std::wstring others[] = {L"notes.txt", L"orvanta-20000101-000000-01.dmp",
                                 L"orvanta-20000101-000000-1.dmp.old"};
  for (const std::wstring& other : others) folder.files[other] = 0;

  // Twelve reports take three listings: two remove the seconds 0 and 1, and the third finds ten
  // and stops. 13 files remain: ten reports and the three others.
  EXPECT_EQ(RemoveOldReports(folder), 2);
  EXPECT_EQ(folder.files.size(), 13u);
  EXPECT_EQ(folder.files.count(Report(0, 1000)), 0u);
  EXPECT_EQ(folder.files.count(Report(1, 999)), 0u);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(folder.files.count(Report(i, 1000 - i)), 1u) << i;
  for (const std::wstring& other : others) EXPECT_EQ(folder.files.count(other), 1u);

  EXPECT_EQ(RemoveOldReports(folder), 0) << "ten are kept";
  EXPECT_EQ(folder.files.size(), 13u);
}

TEST(ReportNameTest, WithinOneSecondTheEarliestWrittenGoes) {
  FakeFolder folder;
  // All eleven share second 7, and their write times fall as the process id rises. Process id 110
  // (i = 10) has write time 40, the earliest.
  for (int i = 0; i < 11; ++i) folder.files[Report(7, 100 + i)] = 50 - static_cast<uint64_t>(i);
  EXPECT_EQ(RemoveOldReports(folder), 1);
  EXPECT_EQ(folder.files.count(Report(7, 110)), 0u) << "written first, though named last";
}

TEST(ReportNameTest, StopsWhenAListingOrARemovalFails) {
  FakeFolder unlistable;
  unlistable.listable = false;
  for (int i = 0; i < 12; ++i) unlistable.files[Report(i, 1)] = 0;
  // The first listing fails, so nothing is removed.
  EXPECT_EQ(RemoveOldReports(unlistable), 0);
  EXPECT_EQ(unlistable.files.size(), 12u);

  FakeFolder stuck;
  stuck.removable = false;
  for (int i = 0; i < 12; ++i) stuck.files[Report(i, 1)] = 0;
  // Removal fails after the first listing, and the loop returns instead of listing again.
  EXPECT_EQ(RemoveOldReports(stuck), 0);
  EXPECT_EQ(stuck.listings, 1) << "a file that will not go is not tried for ever";
}

}  // namespace
}  // namespace crash_report
