#include "app/heartbeat/date_provider.h"

#include <cstdio>
#include <ctime>

namespace nimbus {
namespace heartbeat {

std::string DateProviderImpl::GetDate() const {
  return FormatUtcDate(static_cast<int64_t>(std::time(nullptr)));
}

// Civil date from a day count, without the C library's non-reentrant gmtime:
// the proleptic Gregorian calendar seen as 400-year eras of 146097 days, each
// year starting on 1 March so that the leap day falls at its end.
std::string DateProviderImpl::FormatUtcDate(int64_t seconds_since_epoch) {
  int64_t days = seconds_since_epoch / 86400;
  if (seconds_since_epoch % 86400 < 0) --days;  // floor for times before 1970
  days += 719468;                               // day 0 is now 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;  // [0, 146096]
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
      365;  // [0, 399]
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;  // [0, 11]
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", static_cast<int>(year), month, day);
  return text;
}

}  // namespace heartbeat
}  // namespace nimbus
