/*
 * Writes and reads crash report file names: prefix, a date as YYYYMMDD, a dash, the time as
 * hhmmss, a dash, the decimal process id and the suffix. Parsing checks each field's digit count
 * and range and turns a valid name into a ReportAge. ReportCensus feeds names through that parse
 * and keeps the oldest valid report with IsOlder.
 */
#include "crash_report/report_name.h"

namespace crash_report {
namespace {

constexpr wchar_t kPrefix[] = L"orvanta-";
constexpr wchar_t kSuffix[] = L".dmp";

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads exactly `count` digits at `*text` and moves past them.
bool ReadDigits(const wchar_t** text, int count, uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < count; ++i) {
    // A short name stops here at its terminator, which is no digit, so no read goes past it.
    const wchar_t c = (*text)[i];
    if (!IsDigit(c)) return false;
    result = result * 10 + static_cast<uint64_t>(c - L'0');
  }
  *text += count;
  *value = result;
  return true;
}

bool Skip(const wchar_t** text, const wchar_t* expected) {
  const wchar_t* at = *text;
  for (; *expected != 0; ++expected, ++at) {
    if (*at != *expected) return false;
  }
  *text = at;
  return true;
}

}  // namespace

void FormatReportName(const UtcTime& time, uint32_t process_id, ReportName* name) {
  name->Clear();
  name->Append(kPrefix)
      .AppendDecimal(static_cast<uint64_t>(time.year), 4)
      .AppendDecimal(static_cast<uint64_t>(time.month), 2)
      .AppendDecimal(static_cast<uint64_t>(time.day), 2)
      .Append(L'-')
      .AppendDecimal(static_cast<uint64_t>(time.hour), 2)
      .AppendDecimal(static_cast<uint64_t>(time.minute), 2)
      .AppendDecimal(static_cast<uint64_t>(time.second), 2)
      .Append(L'-')
      .AppendDecimal(process_id)
      .Append(kSuffix);
}

bool ParseReportName(const wchar_t* name, uint64_t write_time, ReportAge* age) {
  const wchar_t* at = name;
  uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Skip(&at, kPrefix) || !ReadDigits(&at, 4, &year) || !ReadDigits(&at, 2, &month) ||
      !ReadDigits(&at, 2, &day) || !Skip(&at, L"-") || !ReadDigits(&at, 2, &hour) ||
      !ReadDigits(&at, 2, &minute) || !ReadDigits(&at, 2, &second) || !Skip(&at, L"-")) {
    return false;
  }
  // Only the ranges are checked, not the days of each month; a second of 60 is accepted. Years
  // before 1601 are rejected.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  // The process id: decimal, no leading zero, at most 2^32 - 1.
  uint64_t process_id = 0;
  int digits = 0;
  for (; IsDigit(*at); ++at, ++digits) {
    // The check falls on the second digit, so "0" alone passes but "01" is refused; a 10-digit cap
    // keeps the value from overflowing before the UINT32_MAX check.
    if (digits == 10 || (digits == 1 && process_id == 0)) return false;
    process_id = process_id * 10 + static_cast<uint64_t>(*at - L'0');
  }
  if (digits == 0 || process_id > UINT32_MAX || !Skip(&at, kSuffix) || *at != 0) return false;

  // Packs the fields into one number with the digits YYYYMMDDhhmmss, so comparing stamps orders
  // the reports by their named time.
  age->stamp = ((((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
  age->write_time = write_time;
  age->name.Clear();
  age->name.Append(name);
  return true;
}

bool IsOlder(const ReportAge& a, const ReportAge& b) {
  if (a.stamp != b.stamp) return a.stamp < b.stamp;
  if (a.write_time != b.write_time) return a.write_time < b.write_time;
  const wchar_t* x = a.name.c_str();
  const wchar_t* y = b.name.c_str();
  // Runs to the first differing character; a name that is a prefix of the other stops at its
  // terminator and counts as older.
  for (; *x != 0 && *x == *y; ++x, ++y) {
  }
  return *x < *y;
}

void ReportCensus::Offer(const wchar_t* name, uint64_t write_time) {
  ReportAge age;
  if (!ParseReportName(name, write_time, &age)) return;
  // Names that do not parse are ignored and not counted; the first valid one sets the oldest, and
  // later ones replace it only if IsOlder says so.
  if (reports_ == 0 || IsOlder(age, oldest_)) oldest_ = age;
  ++reports_;
}

}  // namespace crash_report
