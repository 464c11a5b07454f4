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

class SilentLogger : public nimbus::LoggerBase {
 public:
  void SetLogLevel(nimbus::LogLevel) override {}
  nimbus::LogLevel GetLogLevel() const override { return nimbus::kLogLevelVerbose; }
  void EmitMessageV(nimbus::LogLevel, const char*, va_list) override {}
};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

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
  Check(read == (size <= HeartbeatStorage::kMaxFileSize && parse != ParseResult::kTooLarge),
        "read result");
  if (!read) {
    Check(record.last_logged_date == "sentinel", "a failed read leaves the record");
    return 0;
  }
  if (parse == ParseResult::kInvalid) {
    Check(record == HeartbeatRecord(), "invalid content reads as default");
    return 0;
  }
  Check(record == parsed, "read equals parse");

  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  Check(nimbus::heartbeat::fbs::VerifyStoredHeartbeatsBuffer(verifier),
        "generated verifier agrees");

  // Shared parts written out one by one may make the file too large to
  // read back; such a record is not written.
  const bool fits =
      nimbus::heartbeat::SerializeHeartbeats(record).size() <= HeartbeatStorage::kMaxFileSize;
  Check(storage.WriteHeartbeats(record) == fits, "written when it can be read back");
  HeartbeatRecord reread;
  Check(storage.ReadHeartbeats(&reread), "read back");
  Check(reread == record, "round trip");
  return 0;
}
