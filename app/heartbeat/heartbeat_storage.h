// HeartbeatStorage: one app's heartbeat file under the user's local
// application-data folder, "<app data>/nimbus-heartbeat/heartbeats-<key>",
// where <key> is the app key without the characters / \ ? % * : | " < > . , ;
// and =.
//
// Construction creates the folder and an empty file if they are missing.
// ReadHeartbeats and WriteHeartbeats always work on the whole file; a write
// replaces it atomically (storage_file.h), so other processes, and a process
// killed in the middle of a write, never see a torn file. Content that is not
// a valid buffer reads as a default record, and the next write replaces it.
// ReadHeartbeats fails on a file too large to read, also one whose shared
// parts expand beyond the limit (heartbeat_file_format.h), so an owner that
// writes only records it read (the controller) never replaces such a file by
// less than it holds. WriteHeartbeats refuses a record whose file would be
// too large to read back (shared parts written out one by one, or a date
// more), so that the file stays readable and its heartbeats can still be
// handed out.
//
// A path whose file name is not stored whole on every file system
// (temporary_name.h: over 255 UTF-8 bytes or UTF-16 units, which an app key
// of non-ASCII characters reaches sooner) is refused with an error at
// construction; every later call then fails.
//
// Anything but a plain file at the path (a FIFO, a device, a folder) is
// refused like a file that cannot be opened, without waiting on it.
//
// Errors go to the given logger at error level; the object stays usable and
// later calls try again. With no path (no application-data folder) every
// call fails.
//
// No lock of its own: its owner calls it from one thread at a time. The
// logger and the file access must outlive the storage.
#ifndef APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
#define APP_HEARTBEAT_HEARTBEAT_STORAGE_H_

#include <cstddef>
#include <string>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_record.h"
#include "app/heartbeat/storage_file.h"
#include "app/log.h"
#include "app/runtime/path.h"

namespace nimbus {
namespace heartbeat {

class HeartbeatStorage {
 public:
  // Files larger than this are not read.
  static constexpr size_t kMaxFileSize = kMaxStoredSize;

  HeartbeatStorage(const std::string& app_key, LoggerBase& logger);
  // Uses the file at filename instead of the one of an app key (tools and
  // tests), reached through files (tests and fuzzers put faults or an
  // in-memory file there); creates it if missing, like the constructor above.
  static HeartbeatStorage ForFile(const NativeString& filename, LoggerBase& logger,
                                  FileAccess& files = SystemFileAccess());

  HeartbeatStorage(HeartbeatStorage&&) = default;
  HeartbeatStorage(const HeartbeatStorage&) = delete;
  HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

  // True when the file was read; *record is then its content, or a default
  // record when the content is not valid. False leaves *record unchanged.
  bool ReadHeartbeats(HeartbeatRecord* record) const;
  // True when the file now holds exactly the serialised record; false, and
  // the file untouched, also when that would be larger than kMaxFileSize.
  bool WriteHeartbeats(const HeartbeatRecord& record) const;

  // The file's path for an app key; empty (with the error logged) when the
  // application-data folder is not available. Creates the storage folder
  // unless create_folder is false (for tools that only look).
  static NativeString GetFilename(const std::string& app_key, LoggerBase& logger,
                                  bool create_folder = true);

  const NativeString& filename() const { return filename_; }

 private:
  struct AtPath {};  // natively a path and an app key have the same type
  HeartbeatStorage(AtPath, NativeString filename, LoggerBase& logger, FileAccess& files);

  NativeString filename_;  // full path; empty when none could be determined
  LoggerBase& logger_;
  FileAccess& files_;
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
