// Test helper: rewrites a heartbeat file with ever new records until it is
// killed.  Usage: heartbeat_crash_writer FILE TAG
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/heartbeat/crash_record_testing.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/log.h"
#include "app/runtime/path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: heartbeat_crash_writer FILE TAG\n");
    return 2;
  }
  nimbus::Logger logger(&nimbus::g_system_logger);
  const auto storage =
      nimbus::heartbeat::HeartbeatStorage::ForFile(nimbus::Utf8ToNative(argv[1]), logger);
  for (uint64_t number = 1;; ++number) {
    if (!storage.WriteHeartbeats(nimbus::heartbeat::testing::MakeCrashRecord(argv[2], number))) {
      return 1;
    }
  }
}
