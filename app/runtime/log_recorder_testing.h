// Test helper: while alive, replaces the log callback by one that records
// every message and returns, so assertion paths keep going instead of ending
// the process. Lowers the level to verbose so debug messages are seen too.
// Restores the previous callback and level on destruction.
#ifndef APP_RUNTIME_LOG_RECORDER_TESTING_H_
#define APP_RUNTIME_LOG_RECORDER_TESTING_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/log.h"

namespace nimbus {
namespace testing {

class LogRecorder {
 public:
  LogRecorder() {
    previous_callback_ = GetLogCallback(&previous_data_);
    previous_level_ = GetLogLevel();
    SetLogLevel(kLogLevelVerbose);
    SetLogCallback(&Record, this);
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;
  ~LogRecorder() {
    SetLogCallback(previous_callback_, previous_data_);
    SetLogLevel(previous_level_);
  }

  // How many recorded messages at this level equal text exactly.
  int Count(LogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& message : messages_) {
      if (message.first == level && message.second == text) ++count;
    }
    return count;
  }

  // How many messages of at least warning level were recorded.
  int ProblemCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& message : messages_) {
      if (message.first >= kLogLevelWarning) ++count;
    }
    return count;
  }

  std::vector<std::pair<LogLevel, std::string>> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  static void Record(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogRecorder*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.emplace_back(level, message);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> messages_;  // guarded
  LogCallback previous_callback_;
  void* previous_data_ = nullptr;
  LogLevel previous_level_;
};

}  // namespace testing
}  // namespace nimbus

#endif  // APP_RUNTIME_LOG_RECORDER_TESTING_H_
