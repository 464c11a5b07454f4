// Feeds arbitrary file contents to HeartbeatStorage::ReadHeartbeats. Besides
// the sanitizers, it checks that a read fails only on a file over the size
// limit or one whose record expands beyond it, that what it reads the
// generated flatbuffers verifier accepts too, and that a record read is
// written back (unless its file would be too large to read) and read again
// unchanged. The file lives in memory: nothing
// is left behind, and no disk is waited on.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_storage_generated.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/log.h"

namespace {

using nimbus::heartbeat::HeartbeatRecord;
using nimbus::heartbeat::HeartbeatStorage;
using nimbus::heartbeat::ParseResult;

using nimbus::heartbeat::testing::SilentLogger;
using nimbus::heartbeat::testing::FuzzCheck;

const nimbus::NativeString kPath = nimbus::Utf8ToNative("heartbeats-fuzz");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentLogger logger;
  static nimbus::heartbeat::testing::InMemoryFiles files;
  static const HeartbeatStorage storage = HeartbeatStorage::ForFile(kPath, logger, files);

  const std::string content(reinterpret_cast<const char*>(data), size);
  files.Set(kPath, content);

  HeartbeatRecord parsed;
  const ParseResult parse = nimbus::heartbeat::ParseHeartbeats(
      reinterpret_cast<const uint8_t*>(content.data()), content.size(), &parsed);
  HeartbeatRecord record;
  record.last_logged_date = "sentinel";
  const bool read = storage.ReadHeartbeats(&record);
  FuzzCheck(read == (size <= HeartbeatStorage::kMaxFileSize && parse != ParseResult::kTooLarge),
        "read result");
  if (!read) {
    FuzzCheck(record.last_logged_date == "sentinel", "a failed read leaves the record");
    return 0;
  }
  if (parse == ParseResult::kInvalid) {
    FuzzCheck(record == HeartbeatRecord(), "invalid content reads as default");
    return 0;
  }
  FuzzCheck(record == parsed, "read equals parse");

  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  FuzzCheck(nimbus::heartbeat::fbs::VerifyStoredHeartbeatsBuffer(verifier),
        "generated verifier agrees");

  // Shared parts written out one by one may make the file too large to
  // read back; such a record is not written.
  const bool fits =
      nimbus::heartbeat::SerializeHeartbeats(record).size() <= HeartbeatStorage::kMaxFileSize;
  FuzzCheck(storage.WriteHeartbeats(record) == fits, "written when it can be read back");
  HeartbeatRecord reread;
  FuzzCheck(storage.ReadHeartbeats(&reread), "read back");
  FuzzCheck(reread == record, "round trip");
  return 0;
}
