// The file names of crash reports and the rule that keeps a folder's newest.
//
// A report is named orvanta-<UTC yyyymmdd-hhmmss>-<process id>.dmp, for
// example orvanta-20240521-134502-4242.dmp. Only names of exactly that form
// (digits where the form has them, a real date and time, the process id in
// decimal without leading zeros) count as reports: whatever else lies in the
// folder is never touched.
//
// A folder keeps the kReportsKept newest reports. Newer is a later time in
// the name; within one second, a later write time of the file; then the
// greater name. Nothing here allocates: the reporter names, lists and
// removes files after a fatal error.
#ifndef CRASH_REPORT_REPORT_NAME_H_
#define CRASH_REPORT_REPORT_NAME_H_

#include <cstdint>

#include "crash_report/fixed_text.h"

namespace crash_report {

inline constexpr int kReportsKept = 10;

struct UtcTime {
  int year;    // 1601..9999
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59 (60 for a leap second)
};

// Room for the longest name with a 32-bit process id.
using ReportName = FixedText<wchar_t, 48>;

void FormatReportName(const UtcTime& time, uint32_t process_id, ReportName* name);

// The age of a report, from its name and its file's write time (any clock
// that grows with time, for example Windows file times).
struct ReportAge {
  uint64_t stamp;       // yyyymmddhhmmss from the name
  uint64_t write_time;  // of the file
  ReportName name;
};

// True and the age for a report name; false for every other name.
bool ParseReportName(const wchar_t* name, uint64_t write_time, ReportAge* age);

// Whether `a` is older than `b`.
bool IsOlder(const ReportAge& a, const ReportAge& b);

// One pass over a folder's names: how many are reports, and the oldest.
class ReportCensus {
 public:
  // Names that are not reports are ignored.
  void Offer(const wchar_t* name, uint64_t write_time);

  int reports() const { return reports_; }
  // Null when there is none.
  const wchar_t* oldest() const { return reports_ > 0 ? oldest_.name.c_str() : nullptr; }

 private:
  int reports_ = 0;
  ReportAge oldest_{};
};

// Removes the oldest reports of `folder` until kReportsKept remain. Folder:
//   template <typename F> bool ForEach(F offer);  // offer(name, write_time)
//                                                  // for every entry; false
//                                                  // when it cannot be listed
//   bool Remove(const wchar_t* name);
// Stops at the first listing or removal that fails (never loops on a file
// that will not go). Returns how many reports it removed.
template <typename Folder>
int RemoveOldReports(Folder& folder) {
  int removed = 0;
  for (;;) {
    ReportCensus census;
    if (!folder.ForEach([&census](const wchar_t* name, uint64_t write_time) {
          census.Offer(name, write_time);
        })) {
      return removed;
    }
    if (census.reports() <= kReportsKept || !folder.Remove(census.oldest())) return removed;
    ++removed;
  }
}

}  // namespace crash_report

#endif  // CRASH_REPORT_REPORT_NAME_H_
