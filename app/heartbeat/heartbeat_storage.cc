#include "app/heartbeat/heartbeat_storage.h"

#include <string_view>
#include <utility>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/storage_file.h"
#include "app/heartbeat/temporary_name.h"

namespace nimbus {
namespace heartbeat {
namespace {

constexpr char kStorageFolderName[] = "nimbus-heartbeat";
constexpr char kFilenamePrefix[] = "heartbeats-";

// Characters Windows forbids in file names, plus a few separators. A plain
// filter rather than a regular expression held in a static: the name may be
// needed while the program exits, after such statics are destroyed.
std::string CleanAppKey(const std::string& app_key) {
  constexpr std::string_view kRemoved = "/\\?%*:|\"<>.,;=";
  std::string cleaned;
  for (const char c : app_key) {
    if (kRemoved.find(c) == std::string_view::npos) cleaned.push_back(c);
  }
  return cleaned;
}

}  // namespace

HeartbeatStorage::HeartbeatStorage(const std::string& app_key, LoggerBase& logger)
    : HeartbeatStorage(AtPath(), GetFilename(app_key, logger), logger, SystemFileAccess()) {}

HeartbeatStorage HeartbeatStorage::ForFile(const NativeString& filename, LoggerBase& logger,
                                           FileAccess& files) {
  return HeartbeatStorage(AtPath(), filename, logger, files);
}

HeartbeatStorage::HeartbeatStorage(AtPath, NativeString filename, LoggerBase& logger,
                                   FileAccess& files)
    : filename_(std::move(filename)), logger_(logger), files_(files) {
  if (filename_.empty()) return;
  if (!FileNameIsStoredWhole(filename_)) {
    // Under Wine the name would be cut, and a shorter one's file replaced.
    logger_.LogError("Unable to use '%s': its file name is longer than %zu bytes.",
                     NativeToUtf8(filename_).c_str(), kMaxNameUtf8Bytes);
    return;
  }
  if (!files_.CreateFileIfMissing(filename_)) {
    logger_.LogError("Unable to open '%s'.", NativeToUtf8(filename_).c_str());
  }
  files_.RemoveStaleTemporaryFiles(filename_);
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
  switch (files_.ReadFileContents(filename_, kMaxFileSize, &contents)) {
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
  switch (ParseHeartbeats(reinterpret_cast<const uint8_t*>(contents.data()), contents.size(),
                          &parsed)) {
    case ParseResult::kRecord:
    case ParseResult::kInvalid:  // read as a default record
      break;
    case ParseResult::kTooLarge:
      logger_.LogError("'%s' is too large to read.", path.c_str());
      return false;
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
  const std::string data = SerializeHeartbeats(record);
  // A file that could not be read back would stop every later heartbeat;
  // the old one stays instead, and is still handed out and cleared.
  if (data.size() > kMaxFileSize) {
    logger_.LogError("'%s' would be too large to read; it is not replaced.", path.c_str());
    return false;
  }
  switch (files_.ReplaceFileContents(filename_, data)) {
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
