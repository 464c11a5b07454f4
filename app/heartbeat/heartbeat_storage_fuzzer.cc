// Feeds arbitrary file contents to HeartbeatStorage::ReadHeartbeats. Besides
// the sanitizers, it checks that a read never fails on a file of allowed
// size, that what it accepts the generated flatbuffers verifier accepts too,
// and that an accepted record is written back and read again unchanged.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_storage_generated.h"
#include "app/log.h"

namespace {

using nimbus::heartbeat::HeartbeatRecord;
using nimbus::heartbeat::HeartbeatStorage;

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

// In memory-backed /dev/shm: rewriting a file on disk in place makes the
// file system flush it, which would slow every input down a hundredfold.
const std::string& FilePath() {
  static const std::string path = "/dev/shm/heartbeat_storage_fuzzer_" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentLogger logger;
  static const HeartbeatStorage storage = HeartbeatStorage::ForFile(FilePath(), logger);

  const std::string content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(FilePath(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  HeartbeatRecord record;
  record.last_logged_date = "sentinel";
  const bool read = storage.ReadHeartbeats(&record);
  Check(read == (size <= HeartbeatStorage::kMaxFileSize), "read result");
  if (!read) return 0;

  HeartbeatRecord parsed;
  const bool valid = nimbus::heartbeat::ParseHeartbeats(
      reinterpret_cast<const uint8_t*>(content.data()), content.size(), &parsed);
  if (!valid) {
    Check(record == HeartbeatRecord(), "invalid content reads as default");
    return 0;
  }
  Check(record == parsed, "read equals parse");

  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  Check(nimbus::heartbeat::fbs::VerifyStoredHeartbeatsBuffer(verifier),
        "generated verifier agrees");

  const std::string rewritten = nimbus::heartbeat::SerializeHeartbeats(record);
  HeartbeatRecord reread;
  Check(nimbus::heartbeat::ParseHeartbeats(reinterpret_cast<const uint8_t*>(rewritten.data()),
                                           rewritten.size(), &reread) &&
            reread == record,
        "round trip");
  return 0;
}
