// Helpers for the heartbeat tests: a logger that records what it is given,
// a temporary folder, and whole-file helpers.
#ifndef APP_HEARTBEAT_HEARTBEAT_TESTING_H_
#define APP_HEARTBEAT_HEARTBEAT_TESTING_H_

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/heartbeat/heartbeat_record.h"
#include "app/heartbeat/storage_file.h"
#include "app/log.h"
#include "app/runtime/path.h"

namespace nimbus {
namespace heartbeat {

// Lets test failures show records readably.
inline void PrintTo(const HeartbeatRecord& record, std::ostream* out) {
  *out << "{last_logged_date: \"" << record.last_logged_date << "\"";
  for (const auto& agent_dates : record.heartbeats) {
    *out << ", \"" << agent_dates.first << "\": [";
    for (size_t i = 0; i < agent_dates.second.size(); ++i) {
      *out << (i == 0 ? "" : ", ") << agent_dates.second[i];
    }
    *out << "]";
  }
  *out << "}";
}

namespace testing {

// Records every message it lets through (all levels); thread-safe.
class RecordingLogger : public LoggerBase {
 public:
  void SetLogLevel(LogLevel level) override { level_ = level; }
  LogLevel GetLogLevel() const override { return level_; }
  void EmitMessageV(LogLevel level, const char* format, va_list args) override
      NIMBUS_PRINTF_FORMAT(3, 0) {
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(level, text);
  }

  // The texts of the error-level messages, in order.
  std::vector<std::string> Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> errors;
    for (const auto& message : messages_) {
      if (message.first == kLogLevelError) errors.push_back(message.second);
    }
    return errors;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  LogLevel level_ = kLogLevelVerbose;
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> messages_;  // guarded
};

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it on destruction.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    static std::atomic<int> counter(0);
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("nimbus_heartbeat_test_" + std::to_string(random()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // Native path of a file in the folder.
  NativeString File(const std::string& name) const { return (path_ / name).native(); }

 private:
  std::filesystem::path path_;
};

// The file's bytes, empty if it cannot be read. Opened as the storage opens
// it, so that writers in other processes can replace it meanwhile.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::string content;
  ReadFileContents(path.native(), static_cast<size_t>(-1), &content);
  return content;
}

inline void WriteAll(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Names of the entries in a folder, sorted.
inline std::vector<std::string> ListFolder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_TESTING_H_
