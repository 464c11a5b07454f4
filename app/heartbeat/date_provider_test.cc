#include "app/heartbeat/date_provider.h"

#include <ctime>
#include <regex>
#include <string>

#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

TEST(DateProviderTest, FormatsCalendarTimesAsUtcDates) {
  struct Case {
    int64_t seconds;
    const char* date;
  };
  const Case cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},  // last second of the first day
      {86400, "1970-01-02"},      {-1, "1969-12-31"},     // before the epoch rounds down
      {951782400, "2000-02-29"},                          // leap day of a 400-year leap year
      {951868800, "2000-03-01"},  {1709769600, "2024-03-07"},
      {1709855999, "2024-03-07"}, {1735689599, "2024-12-31"},  // end of a leap year
      {1735689600, "2025-01-01"}, {4107542400, "2100-03-01"},  // 2100 is not a leap year
      {4107456000, "2100-02-28"}, {253402300799, "9999-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateProviderImpl::FormatUtcDate(c.seconds), c.date) << "seconds " << c.seconds;
  }
}

TEST(DateProviderTest, TodayIsTheUtcDateOfTheSystemClock) {
  const std::time_t before = std::time(nullptr);
  const std::string today = DateProviderImpl().GetDate();
  const std::time_t after = std::time(nullptr);

  EXPECT_TRUE(std::regex_match(today, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << today;
  // Midnight may pass between the readings.
  EXPECT_TRUE(today == DateProviderImpl::FormatUtcDate(before) ||
              today == DateProviderImpl::FormatUtcDate(after))
      << today;
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
