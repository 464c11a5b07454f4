/*
 * Runs the tool in-process against real heartbeat files. Each test writes a serialized record, or
 * chosen bytes, at the path HeartbeatStorage gives a random app key, calls RunNimbusHeartbeat, and
 * checks the exit status, both output streams and what is left in the file. The fixture removes
 * the file after each test, and StoredRecord parses it back to check that show leaves a record
 * unchanged and that payload clears only the handed-out heartbeats.
 */
#include "tools/nimbus_heartbeat/nimbus_heartbeat_cli.h"

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_controller.h"
#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/path.h"
#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"
#include "gtest/gtest.h"
#include "orvanta/version.h"

namespace nimbus_heartbeat {
namespace {

namespace fs = std::filesystem;
using nimbus::heartbeat::HeartbeatRecord;
using nimbus::heartbeat::HeartbeatStorage;
using nimbus::heartbeat::SerializeHeartbeats;
using nimbus::heartbeat::testing::ReadAll;
using nimbus::heartbeat::testing::RecordingLogger;
using nimbus::heartbeat::testing::WriteAll;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Captures both streams as strings, so each test compares exact text.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunNimbusHeartbeat(args, out, err);
  return {status, out.str(), err.str()};
}

// A JSON string as the tool writes it (a Windows path has backslashes).
std::string JsonString(const std::string& text) {
  return nimbus::VariantToJson(nimbus::Variant(text));
}

// The agents are inserted as "b/2" before "a/1", so the expected output, with "a/1" first, shows
// that the agents are printed in sorted order.
HeartbeatRecord SampleRecord() {
  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["b/2"] = {"2024-03-06", "2024-03-07"};
  record.heartbeats["a/1"] = {"2024-03-05"};
  return record;
}

// Each test gets its own app key and removes its file.
class NimbusHeartbeatCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh random key per test keeps runs apart from each other and from any real app's file.
    app_key_ = "tool.test" + std::to_string(std::random_device()());
    file_ = fs::path(HeartbeatStorage::GetFilename(app_key_, logger_));
    path_ = nimbus::NativeToUtf8(file_.native());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  // Also fails the test when the file no longer parses as a record.
  HeartbeatRecord StoredRecord() const {
    const std::string content = ReadAll(file_);
    HeartbeatRecord record;
    EXPECT_EQ(nimbus::heartbeat::ParseHeartbeats(reinterpret_cast<const uint8_t*>(content.data()),
                                                 content.size(), &record),
              nimbus::heartbeat::ParseResult::kRecord);
    return record;
  }

  RecordingLogger logger_;
  std::string app_key_;
  fs::path file_;
  std::string path_;
};

TEST_F(NimbusHeartbeatCliTest, ShowPrintsTheRecordAndThePath) {
  WriteAll(file_, SerializeHeartbeats(SampleRecord()));
  const ToolRun run = RunTool({"show", app_key_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "{\n"
            "  \"agents\": [\n"
            "    {\n"
            "      \"agent\": \"a/1\",\n"
            "      \"dates\": [\n"
            "        \"2024-03-05\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"agent\": \"b/2\",\n"
            "      \"dates\": [\n"
            "        \"2024-03-06\",\n"
            "        \"2024-03-07\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"file\": " +
                JsonString(path_) +
                ",\n"
                "  \"last_logged_date\": \"2024-03-07\"\n"
                "}\n");
  EXPECT_EQ(run.err, "");
  // Show only reads: the file still parses to the record that was written.
  EXPECT_EQ(StoredRecord(), SampleRecord());  // unchanged
}

TEST_F(NimbusHeartbeatCliTest, ShowOfANewAppsEmptyFileIsAnEmptyRecord) {
  WriteAll(file_, "");
  const ToolRun run = RunTool({"show", app_key_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  // An empty file prints an empty agents array and an empty last logged date, and still exits with
  // status 0.
  EXPECT_NE(run.out.find("\"agents\": [\n  ]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"last_logged_date\": \"\""), std::string::npos) << run.out;
}

// Files the host cannot use: a clear message, a failing status, the file
// left as it was, and no crash.
TEST_F(NimbusHeartbeatCliTest, UnusableFilesAreReportedNotShown) {
  struct Case {
    const char* name;
    bool exists;
    std::string content;
    std::string message;
  };
  // One case per failure branch of the loader. "torn" is the first 50 bytes of a valid record,
  // "too large" is one byte over the storage's limit, and "expanding too far" is small on disk but
  // parses past the record limit.
  const Case cases[] = {
      {"missing", false, "", "No readable heartbeat file for app key '"},
      {"corrupt", true, "not a heartbeat file", " is not a valid heartbeat record (20 bytes)"},
      {"torn", true, SerializeHeartbeats(SampleRecord()).substr(0, 50),
       " is not a valid heartbeat record (50 bytes)"},
      {"too large", true, std::string(HeartbeatStorage::kMaxFileSize + 1, '\0'),
       " is larger than 512000 bytes"},
      {"expanding too far", true, nimbus::heartbeat::testing::ExpansionBomb(),
       " that its record holds more than 512000 bytes"},
  };
  for (const char* command : {"show", "payload"}) {
    for (const Case& c : cases) {
      // The previous case may have left a file behind, so each case starts with none.
      fs::remove(file_);
      if (c.exists) WriteAll(file_, c.content);
      const ToolRun run = RunTool({command, app_key_});
      EXPECT_EQ(run.status, kExitFailed) << command << " " << c.name;
      EXPECT_EQ(run.out, "") << command << " " << c.name;
      EXPECT_NE(run.err.find(c.message), std::string::npos)
          << command << " " << c.name << ": " << run.err;
      // Neither command creates, removes or rewrites an unusable file; payload fails before it
      // reaches the controller.
      EXPECT_EQ(fs::exists(file_), c.exists) << command << " " << c.name;
      if (c.exists) {
        EXPECT_EQ(ReadAll(file_), c.content) << command << " " << c.name;
      }
    }
  }
}

TEST_F(NimbusHeartbeatCliTest, PayloadHandsOutAndClearsTheHeartbeats) {
  WriteAll(file_, SerializeHeartbeats(SampleRecord()));
  const ToolRun run = RunTool({"payload", app_key_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  std::istringstream lines(run.out);
  std::string payload;
  std::string json;
  std::string rest;
  std::getline(lines, payload);
  std::getline(lines, json);
  // Exactly two lines: the encoded payload and its decoded JSON.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(payload,
            nimbus::heartbeat::HeartbeatController::CompressAndEncode(
                nimbus::heartbeat::HeartbeatController::BuildHeartbeatPayload(SampleRecord())));
  // The decoded JSON is compact, with its keys and agents in sorted order.
  EXPECT_EQ(json, R"({"heartbeats":[{"agent":"a/1","dates":["2024-03-05"]},)"
                  R"({"agent":"b/2","dates":["2024-03-06","2024-03-07"]}],)"
                  R"("version":"2"})");

  // The request empties the heartbeats but keeps the last logged date.
  HeartbeatRecord cleared;
  cleared.last_logged_date = "2024-03-07";
  EXPECT_EQ(StoredRecord(), cleared);

  // Nothing left: said so, nothing printed.
  const ToolRun again = RunTool({"payload", app_key_});
  EXPECT_EQ(again.status, kExitOk);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("No heartbeats are stored"), std::string::npos) << again.err;
}

TEST(NimbusHeartbeatCliUsageTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const ToolRun run = RunTool({flag});
    EXPECT_EQ(run.status, kExitOk) << flag;
    EXPECT_EQ(run.err, "") << flag;
    EXPECT_EQ(run.out.rfind("usage: nimbus-heartbeat show APP_KEY\n", 0), 0u) << run.out;
    // The same text a usage error prints.
    EXPECT_EQ(run.out, RunTool({}).err) << flag;
  }
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_EQ(version.out, "nimbus-heartbeat " ORV_PRODUCT_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(NimbusHeartbeatCliUsageTest, BadCommandLinesPrintTheUsage) {
  // Covers a missing argument, an empty key, an extra argument, an unknown command, help and
  // version followed by another argument, and an unknown flag.
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"show"},
                                                       {"show", ""},
                                                       {"payload", "a", "b"},
                                                       {"list", "a"},
                                                       {"--help", "x"},
                                                       {"--version", "x"},
                                                       {"-v"}};
  for (const auto& args : cases) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: nimbus-heartbeat show APP_KEY"), std::string::npos);
  }
}

}  // namespace
}  // namespace nimbus_heartbeat
