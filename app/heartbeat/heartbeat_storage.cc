#include "app/heartbeat/heartbeat_storage.h"

#include <regex>
#include <utility>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/storage_file.h"

namespace nimbus {
namespace heartbeat {
namespace {

constexpr char kStorageFolderName[] = "nimbus-heartbeat";
constexpr char kFilenamePrefix[] = "heartbeats-";

// Characters Windows forbids in file names, plus a few separators.
std::string CleanAppKey(const std::string& app_key) {
  static const std::regex kRemoved(R"([/\\?%*:|"<>.,;=])");
  return std::regex_replace(app_key, kRemoved, "");
}

}  // namespace

HeartbeatStorage::HeartbeatStorage(const std::string& app_key, LoggerBase& logger)
    : HeartbeatStorage(AtPath(), GetFilename(app_key, logger), logger) {}

HeartbeatStorage HeartbeatStorage::ForFile(const NativeString& filename, LoggerBase& logger) {
  return HeartbeatStorage(AtPath(), filename, logger);
}

HeartbeatStorage::HeartbeatStorage(AtPath, NativeString filename, LoggerBase& logger)
    : filename_(std::move(filename)), logger_(logger) {
  if (filename_.empty()) return;
  if (!CreateFileIfMissing(filename_)) {
    logger_.LogError("Unable to open '%s'.", NativeToUtf8(filename_).c_str());
  }
  RemoveStaleTemporaryFiles(filename_);
}

NativeString HeartbeatStorage::GetFilename(const std::string& app_key, LoggerBase& logger,
                                           bool create_folder) {
  std::string error;
  const std::string folder = AppDataDir(kStorageFolderName, create_folder, &error);
  if (!error.empty()) {
    logger.LogError("%s", error.c_str());
    return NativeString();
  }
  if (folder.empty()) return NativeString();
  return Utf8ToNative(folder + "/" + kFilenamePrefix + CleanAppKey(app_key));
}

bool HeartbeatStorage::ReadHeartbeats(HeartbeatRecord* record) const {
  const std::string path = NativeToUtf8(filename_);
  std::string contents;
  switch (ReadFileContents(filename_, kMaxFileSize, &contents)) {
    case FileReadResult::kOk:
      break;
    case FileReadResult::kOpenFailed:
      logger_.LogError("Unable to open '%s' for reading.", path.c_str());
      return false;
    case FileReadResult::kTooLarge:
      logger_.LogError("'%s' is too large to read.", path.c_str());
      return false;
    case FileReadResult::kSizeUnknown:
      logger_.LogError("Failed to determine size of '%s'.", path.c_str());
      return false;
  }
  HeartbeatRecord parsed;
  if (!ParseHeartbeats(reinterpret_cast<const uint8_t*>(contents.data()), contents.size(),
                       &parsed)) {
    parsed = HeartbeatRecord();
  }
  *record = std::move(parsed);
  return true;
}

bool HeartbeatStorage::WriteHeartbeats(const HeartbeatRecord& record) const {
  const std::string path = NativeToUtf8(filename_);
  if (filename_.empty()) {
    logger_.LogError("Unable to open '%s' for writing.", path.c_str());
    return false;
  }
  switch (ReplaceFileContents(filename_, SerializeHeartbeats(record))) {
    case FileWriteResult::kOk:
      return true;
    case FileWriteResult::kOpenFailed:
      logger_.LogError("Unable to open '%s' for writing.", path.c_str());
      return false;
    case FileWriteResult::kWriteFailed:
      return false;
    case FileWriteResult::kReplaceFailed:
      logger_.LogError("Unable to replace '%s'.", path.c_str());
      return false;
  }
  return false;
}

}  // namespace heartbeat
}  // namespace nimbus
