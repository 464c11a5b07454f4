/*
 * Implements a command-line tool that inspects the heartbeat file kept for one app key.
 * RunNimbusHeartbeat checks the arguments and hands the key to Show or Payload. Both first call
 * LoadStoredFile, which finds the file through HeartbeatStorage, reads it within the storage's
 * size limit and parses it into a HeartbeatRecord, writing one error line for each way that can
 * fail. Show prints the record as JSON. Payload runs one get-and-reset request on a
 * HeartbeatController, prints the payload and its decoded JSON, and reads the file again when the
 * payload comes back empty.
 */
#include "tools/nimbus_heartbeat/nimbus_heartbeat_cli.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "app/heartbeat/base64.h"
#include "app/heartbeat/date_provider.h"
#include "app/heartbeat/heartbeat_controller.h"
#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/storage_file.h"
#include "app/heartbeat/zlib_wrapper.h"
#include "app/log.h"
#include "app/runtime/path.h"
#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"
#include "orvanta/version.h"

namespace nimbus_heartbeat {
namespace {

using nimbus::NativeString;
using nimbus::NativeToUtf8;
using nimbus::Variant;
using nimbus::heartbeat::HeartbeatController;
using nimbus::heartbeat::HeartbeatRecord;
using nimbus::heartbeat::HeartbeatStorage;

// Goes to standard output for -h and --help, and to the error stream for every usage error, so
// both print the same text.
constexpr char kUsage[] =
    "usage: nimbus-heartbeat show APP_KEY\n"
    "       nimbus-heartbeat payload APP_KEY\n"
    "       nimbus-heartbeat -h | --help | --version\n"
    "\n"
    "  show     prints the app's stored heartbeats (user agent, dates)\n"
    "  payload  runs the app's payload request and prints the payload\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

// Largest decoded payload accepted; real ones are far smaller.
constexpr size_t kMaxDecodedPayload = 1 << 20;

// Passes the storage's error lines on to the tool's error stream.
class StreamLogger : public nimbus::LoggerBase {
 public:
  explicit StreamLogger(std::ostream& err) : err_(err) {}
  void SetLogLevel(nimbus::LogLevel level) override { level_ = level; }
  nimbus::LogLevel GetLogLevel() const override { return level_; }
  void EmitMessageV(nimbus::LogLevel level, const char* format, va_list args) override
      NIMBUS_PRINTF_FORMAT(3, 0) {
    // vsnprintf cuts longer messages to 1023 characters plus the terminator, so an overlong
    // storage message is shortened rather than overrunning the buffer.
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    err_ << nimbus::LogLevelPrefix(level) << text << "\n";
  }

 private:
  std::ostream& err_;
  nimbus::LogLevel level_ = nimbus::kLogLevelWarning;
};

// The stored record of an app key, or why there is none.
struct StoredFile {
  NativeString path;
  HeartbeatRecord record;
};

// Fills `stored` and returns true only when the file was read and is either empty or parses as a
// record. On false, exactly one explanation has been written to `err`.
bool LoadStoredFile(const std::string& app_key, nimbus::LoggerBase& logger, std::ostream& err,
                    StoredFile* stored) {
  // With create_folder false, looking at an app never creates its folder; an empty result means
  // there is nowhere to look.
  stored->path = HeartbeatStorage::GetFilename(app_key, logger,
                                               /*create_folder=*/false);
  if (stored->path.empty()) {
    err << "The application-data folder is not available.\n";
    return false;
  }
  const std::string path = NativeToUtf8(stored->path);
  std::string content;
  switch (
      nimbus::heartbeat::ReadFileContents(stored->path, HeartbeatStorage::kMaxFileSize, &content)) {
    case nimbus::heartbeat::FileReadResult::kOk:
      break;
    case nimbus::heartbeat::FileReadResult::kOpenFailed:
      err << "No readable heartbeat file for app key '" << app_key << "' at " << path << ".\n";
      return false;
    case nimbus::heartbeat::FileReadResult::kTooLarge:
      err << path << " is larger than " << HeartbeatStorage::kMaxFileSize
          << " bytes; the host does not read it.\n";
      return false;
    case nimbus::heartbeat::FileReadResult::kSizeUnknown:
      err << "The size of " << path << " cannot be determined.\n";
      return false;
  }
  // A new app's file is empty until its first heartbeat.
  if (content.empty()) return true;
  switch (nimbus::heartbeat::ParseHeartbeats(reinterpret_cast<const uint8_t*>(content.data()),
                                             content.size(), &stored->record)) {
    case nimbus::heartbeat::ParseResult::kRecord:
      return true;
    case nimbus::heartbeat::ParseResult::kInvalid:
      err << path << " is not a valid heartbeat record (" << content.size()
          << " bytes); the host reads it as empty and replaces it on its next "
             "write.\n";
      return false;
    case nimbus::heartbeat::ParseResult::kTooLarge:
      err << path << " refers to its parts so often that its record holds more than "
          << nimbus::heartbeat::kMaxStoredSize << " bytes; the host does not read it.\n";
      return false;
  }
  // Reached only if ParseHeartbeats returns a value the switch does not list.
  return false;
}

// The map keys come out in sorted order, so "agents" precedes "file" and "last_logged_date", as
// the test's expected text shows.
std::string RecordJson(const StoredFile& stored) {
  std::vector<Variant> agents;
  for (const auto& agent_dates : stored.record.heartbeats) {
    std::map<Variant, Variant> agent;
    agent.emplace("agent", agent_dates.first);
    agent.emplace("dates",
                  std::vector<Variant>(agent_dates.second.begin(), agent_dates.second.end()));
    agents.emplace_back(std::move(agent));
  }
  std::map<Variant, Variant> root;
  root.emplace("file", NativeToUtf8(stored.path));
  root.emplace("last_logged_date", stored.record.last_logged_date);
  root.emplace("agents", std::move(agents));
  return nimbus::VariantToJson(Variant(std::move(root)), /*pretty=*/true);
}

// The JSON text a payload encodes, or empty if it is not a payload.
std::string DecodePayload(const std::string& payload) {
  std::string compressed;
  if (!nimbus::Base64Decode(payload, &compressed)) return std::string();
  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::unique_ptr<uint8_t[]> text;
  // The size goes in as the limit on the decoded text and is read back as its actual length.
  size_t size = kMaxDecodedPayload;
  if (zlib.UncompressIntoNewBuffer(&text, &size,
                                   reinterpret_cast<const uint8_t*>(compressed.data()),
                                   compressed.size()) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(text.get()), size);
}

int Show(const std::string& app_key, std::ostream& out, std::ostream& err) {
  StreamLogger logger(err);
  StoredFile stored;
  if (!LoadStoredFile(app_key, logger, err, &stored)) return kExitFailed;
  out << RecordJson(stored) << "\n";
  return kExitOk;
}

// Exits with status 0 and prints nothing to `out` when no heartbeats are stored, since a request
// would have nothing to hand out.
int Payload(const std::string& app_key, std::ostream& out, std::ostream& err) {
  StreamLogger logger(err);
  StoredFile before;
  if (!LoadStoredFile(app_key, logger, err, &before)) return kExitFailed;
  if (before.record.heartbeats.empty()) {
    err << "No heartbeats are stored for app key '" << app_key
        << "'; there is nothing to hand out.\n";
    return kExitOk;
  }

  nimbus::heartbeat::DateProviderImpl date_provider;
  std::string payload;
  {
    // The controller lives only in this block; waiting on its pending tasks before the block ends
    // means the file read below reflects whatever the request wrote.
    HeartbeatController controller(app_key, logger, date_provider);
    payload = controller.GetAndResetStoredHeartbeats();
    controller.WaitForPendingTasks();
  }
  if (!payload.empty()) {
    out << payload << "\n" << DecodePayload(payload) << "\n";
    return kExitOk;
  }

  // An empty payload is explained by reading the file again. No heartbeats left means the request
  // cleared them without handing them out; anything else, including a failed read, is reported as
  // unchanged.
  StoredFile after;
  if (LoadStoredFile(app_key, logger, err, &after) && after.record.heartbeats.empty()) {
    err << "The stored heartbeats did not fit into a payload of "
        << HeartbeatController::kMaxPayloadSize << " characters; the request cleared them.\n";
  } else {
    err << "The request did not hand out the stored heartbeats; the file is "
           "unchanged.\n";
  }
  return kExitFailed;
}

}  // namespace

// Help and version are recognised only as the sole argument, so {"--help", "x"} falls through to
// the command check and is a usage error.
int RunNimbusHeartbeat(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage;
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "nimbus-heartbeat " ORV_PRODUCT_VERSION "\n";
    return kExitOk;
  }
  // An empty app key is rejected here, so {"show", ""} exits with status 2 before any file is
  // looked up.
  if (args.size() != 2 || args[1].empty()) {
    err << kUsage;
    return kExitUsage;
  }
  if (args[0] == "show") return Show(args[1], out, err);
  if (args[0] == "payload") return Payload(args[1], out, err);
  err << "unknown command '" << args[0] << "'\n" << kUsage;
  return kExitUsage;
}

}  // namespace nimbus_heartbeat
