// DateProvider: the source of "today" for the heartbeat controller, as a UTC
// date in "%Y-%m-%d" form (2024-03-07). Byte order of such texts is date
// order, which is how the controller compares them.
//
// DateProviderImpl reads the system clock. Tests substitute their own
// provider. Providers are not deleted through the interface, so it has no
// virtual destructor; the protected one keeps anyone from trying.
#ifndef APP_HEARTBEAT_DATE_PROVIDER_H_
#define APP_HEARTBEAT_DATE_PROVIDER_H_

#include <cstdint>
#include <string>

namespace nimbus {
namespace heartbeat {

class DateProvider {
 public:
  virtual std::string GetDate() const = 0;

 protected:
  DateProvider() = default;
  DateProvider(const DateProvider&) = default;
  DateProvider& operator=(const DateProvider&) = default;
  ~DateProvider() = default;
};

class DateProviderImpl : public DateProvider {
 public:
  // Today in UTC.
  std::string GetDate() const override;

  // The UTC date of a calendar time (seconds since 1970-01-01 00:00 UTC),
  // zero-padded "%Y-%m-%d". Years outside 0..9999 are not meaningful here.
  static std::string FormatUtcDate(int64_t seconds_since_epoch);
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_DATE_PROVIDER_H_
