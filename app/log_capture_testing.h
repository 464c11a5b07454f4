// ScopedLogCapture: while alive, every message that passes the process-wide
// level is recorded instead of written; afterwards the default callback and
// level are restored. For tests of code that reports through the log.
#ifndef APP_LOG_CAPTURE_TESTING_H_
#define APP_LOG_CAPTURE_TESTING_H_

#include <string>
#include <utility>
#include <vector>

#include "app/log.h"

namespace nimbus {
namespace testing {

class ScopedLogCapture {
 public:
  typedef std::vector<std::pair<LogLevel, std::string>> Lines;

  explicit ScopedLogCapture(LogLevel level = kLogLevelInfo) {
    SetLogLevel(level);
    SetLogCallback(Record, &lines_);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  ~ScopedLogCapture() {
    SetLogCallback(nullptr, nullptr);
    SetLogLevel(kLogLevelInfo);
  }

  const Lines& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  static void Record(LogLevel level, const char* message, void* data) {
    static_cast<Lines*>(data)->emplace_back(level, message);
  }

  Lines lines_;
};

}  // namespace testing
}  // namespace nimbus

#endif  // APP_LOG_CAPTURE_TESTING_H_
