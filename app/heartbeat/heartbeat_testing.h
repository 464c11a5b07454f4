// Helpers for the heartbeat tests and fuzzers: a logger that records what it
// is given and one that drops it, a fuzzer's check, a temporary folder, and
// whole-file helpers.
#ifndef APP_HEARTBEAT_HEARTBEAT_TESTING_H_
#define APP_HEARTBEAT_HEARTBEAT_TESTING_H_

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/heartbeat/heartbeat_record.h"
#include "app/heartbeat/heartbeat_storage_generated.h"
#include "app/heartbeat/storage_file.h"
#include "app/log.h"
#include "app/runtime/path.h"
#include "flatbuffers/flatbuffers.h"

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

// Drops every message: for fuzzers, whose inputs make the code under test
// log on nearly every run.
class SilentLogger : public LoggerBase {
 public:
  void SetLogLevel(LogLevel) override {}
  LogLevel GetLogLevel() const override { return kLogLevelVerbose; }
  void EmitMessageV(LogLevel, const char*, va_list) override {}
};

// A fuzzer's assertion: says what failed and aborts, which the fuzzer
// reports as a crash with the input that caused it.
inline void FuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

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

// The record as a writer that stores each distinct string once
// (CreateSharedString) stores it: the same dates of several agents, and the
// last date, point at the same bytes. The flatbuffers verifier accepts it.
inline std::string SerializeWithSharedStrings(const HeartbeatRecord& record) {
  flatbuffers::FlatBufferBuilder builder;
  const auto last_logged_date = builder.CreateSharedString(record.last_logged_date);
  std::vector<flatbuffers::Offset<fbs::StoredAgentDates>> entries;
  for (const auto& agent_dates : record.heartbeats) {
    const auto user_agent = builder.CreateSharedString(agent_dates.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates;
    for (const std::string& date : agent_dates.second) {
      dates.push_back(builder.CreateSharedString(date));
    }
    entries.push_back(
        fbs::CreateStoredAgentDates(builder, user_agent, builder.CreateVector(dates)));
  }
  builder.Finish(
      fbs::CreateStoredHeartbeats(builder, last_logged_date, builder.CreateVector(entries)));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// A file of a few hundred kilobytes whose entries all point at one table
// with a long list of one shared date: read naively it would expand into
// gigabytes.
inline std::string ExpansionBomb() {
  flatbuffers::FlatBufferBuilder builder;
  const auto date = builder.CreateString("2024-03-07");
  std::vector<flatbuffers::Offset<flatbuffers::String>> dates(50000, date);
  const auto shared = fbs::CreateStoredAgentDatesDirect(builder, "agent", &dates);
  std::vector<flatbuffers::Offset<fbs::StoredAgentDates>> entries(50000, shared);
  builder.Finish(fbs::CreateStoredHeartbeatsDirect(builder, "2024-03-07", &entries));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// Another FileAccess (the file system unless given) with faults put in on
// request: while set, every read or replace fails with the given result
// (kOk: no fault) without reaching the file. Thread-safe.
class FaultInjectingFiles : public FileAccess {
 public:
  explicit FaultInjectingFiles(FileAccess& files = SystemFileAccess()) : files_(files) {}

  void FailReadsWith(FileReadResult result) { read_fault_ = result; }
  void FailReplacesWith(FileWriteResult result) { replace_fault_ = result; }

  bool CreateFileIfMissing(const NativeString& path) override {
    return files_.CreateFileIfMissing(path);
  }
  FileReadResult ReadFileContents(const NativeString& path, size_t max_size,
                                  std::string* contents) override {
    const FileReadResult fault = read_fault_;
    return fault != FileReadResult::kOk ? fault : files_.ReadFileContents(path, max_size, contents);
  }
  FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) override {
    const FileWriteResult fault = replace_fault_;
    return fault != FileWriteResult::kOk ? fault : files_.ReplaceFileContents(path, data);
  }
  void RemoveStaleTemporaryFiles(const NativeString& path) override {
    files_.RemoveStaleTemporaryFiles(path);
  }

 private:
  FileAccess& files_;
  std::atomic<FileReadResult> read_fault_{FileReadResult::kOk};
  std::atomic<FileWriteResult> replace_fault_{FileWriteResult::kOk};
};

// Files in memory, for fuzzers that must leave nothing behind and not wait
// on a disk. A replace is atomic by construction. Thread-safe.
class InMemoryFiles : public FileAccess {
 public:
  // The file's content; false when there is no file.
  bool Get(const NativeString& path, std::string* content) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) return false;
    *content = found->second;
    return true;
  }
  void Set(const NativeString& path, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = content;
  }
  void Remove(const NativeString& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
  }

  bool CreateFileIfMissing(const NativeString& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.emplace(path, std::string());
    return true;
  }
  FileReadResult ReadFileContents(const NativeString& path, size_t max_size,
                                  std::string* contents) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) return FileReadResult::kOpenFailed;
    if (found->second.size() > max_size) return FileReadResult::kTooLarge;
    *contents = found->second;
    return FileReadResult::kOk;
  }
  FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) override {
    Set(path, data);
    return FileWriteResult::kOk;
  }
  void RemoveStaleTemporaryFiles(const NativeString&) override {}

 private:
  mutable std::mutex mutex_;
  std::map<NativeString, std::string> files_;  // guarded by mutex_
};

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
