/*
 * Exercises AppOptions: mapping a Nimbus JSON configuration string onto the options, and the
 * errors and warnings each kind of bad input logs. It also covers loading files under a size limit
 * and from non-ASCII or malformed paths, the default search over the desktop file then the
 * services file, and PopulateRequiredWithDefaults. Each test captures log output with
 * ScopedLogCapture and compares exact level and text pairs, so rewording any message breaks these
 * tests. File tests run in ConfigFileTest, which gives each test its own config directory and
 * resets it afterwards.
 */
#include "app/app_options.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/log_capture_testing.h"
#include "app/runtime/path.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::ScopedLogCapture;
using ::testing::StartsWith;

// Each captured line is a (level, message) pair, kept in the order logged.
typedef ScopedLogCapture::Lines Lines;

// Two clients: the first names no Android package, so every client option
// comes from the second, whose first api_key entry has no current_key.
const char kTwoClients[] = R"json({
  "project_info": {
    "project_number": "123456",
    "nimbus_url": "https://demo.nimbus.example",
    "project_id": "demo-project",
    "storage_bucket": "demo-project.bucket"
  },
  "client": [
    {
      "client_info": {"mobilesdk_app_id": "1:123456:android:first"},
      "api_key": [{"current_key": "first-client-key"}]
    },
    {
      "client_info": {
        "mobilesdk_app_id": "1:123456:android:second",
        "android_client_info": {"package_name": "com.example.orvanta"}
      },
      "oauth_client": [{"client_id": "oauth-id", "client_type": 3,
                        "android_info": {"package_name": "com.example.orvanta",
                                         "certificate_hash": "ab12"}}],
      "api_key": [{}, {"current_key": "second-key"}, {"current_key": "third"}],
      "services": {
        "analytics_service": {"status": 1,
                              "analytics_property": {"tracking_id": "UA-42"}},
        "appinvite_service": {"status": 2},
        "ads_service": {"status": 1, "test_banner_ad_unit_id": "b"}
      }
    }
  ],
  "configuration_version": "1",
  "not_in_the_schema": {"nested": [1, 2, {"deeper": true}]}
})json";

// A complete configuration whose values are all derived from `tag`.
std::string MinimalConfig(const std::string& tag) {
  // Every value is the tag plus a suffix, so MinimalConfig("desktop") gives app ID "desktop-app",
  // API key "desktop-key" and project ID "desktop-project", and any option shows which
  // configuration it came from.
  return R"({"project_info": {"project_id": ")" + tag + R"(-project", "nimbus_url": ")" + tag +
         R"(-url", "storage_bucket": ")" + tag +
         R"(-bucket"}, "client": [{"client_info": {"mobilesdk_app_id": ")" + tag +
         R"(-app", "android_client_info": {"package_name": "p"}},
         "api_key": [{"current_key": ")" +
         tag + R"(-key"}]}]})";
}

// The second client is chosen because only it has an Android package name. Its API key skips the
// empty first entry and takes the first current_key, "second-key" rather than "third". The
// database URL comes from nimbus_url and the sender ID from project_number. The unknown member
// not_in_the_schema logs nothing.
TEST(AppOptionsTest, MapsEveryOptionFromTheSelectedClient) {
  ScopedLogCapture log;
  std::unique_ptr<AppOptions> options = AppOptions::LoadFromJsonConfig(kTwoClients);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->package_name(), "com.example.orvanta");
  EXPECT_EQ(options->api_key(), "second-key");
  EXPECT_EQ(options->app_id(), "1:123456:android:second");
  EXPECT_EQ(options->database_url(), "https://demo.nimbus.example");
  EXPECT_EQ(options->tracking_id(), "UA-42");
  EXPECT_EQ(options->messaging_sender_id(), "123456");
  EXPECT_EQ(options->storage_bucket(), "demo-project.bucket");
  EXPECT_EQ(options->project_id(), "demo-project");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A copy must not share state with its source, self-assignment through a reference must leave
// every value in place, and a default AppOptions has empty strings.
TEST(AppOptionsTest, CopiesAreIndependentValues) {
  AppOptions original;
  original.set_app_id("a");
  original.set_api_key("k");
  AppOptions copy(original);
  copy.set_app_id("b");
  EXPECT_EQ(original.app_id(), "a");
  AppOptions& self = copy;
  copy = self;
  EXPECT_EQ(copy.app_id(), "b");
  EXPECT_EQ(copy.api_key(), "k");
  EXPECT_EQ(AppOptions().project_id(), "");
}

// Fixed start and end of every parse-failure message.
const char kParseErrorPrefix[] = "Failed to parse Nimbus config: ";
const char kParseErrorSuffix[] = ". Check the config string passed to App::CreateFromJsonConfig()";

TEST(AppOptionsTest, UnparsableTextIsReportedWithTheParserError) {
  // Besides text that is not JSON, values of the wrong type also count as parse errors, each
  // logging exactly one error line: a number for project_info or project_id, or an array for
  // mobilesdk_app_id.
  const char* const cases[] = {
      "",
      "{",
      "not json",
      R"({"project_info": 5})",
      R"({"project_info": {"project_id": 7}})",
      R"({"client": [{"client_info": {"mobilesdk_app_id": ["x"]}}]})",
  };
  for (const char* text : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(AppOptions::LoadFromJsonConfig(text), nullptr) << text;
    ASSERT_EQ(log.lines().size(), 1u) << text;
    EXPECT_EQ(log.lines()[0].first, kLogLevelError);
    EXPECT_THAT(log.lines()[0].second, StartsWith(kParseErrorPrefix)) << text;
    EXPECT_THAT(log.lines()[0].second, EndsWith(kParseErrorSuffix)) << text;
    // The parser's own explanation sits between the two fixed parts.
    EXPECT_NE(log.lines()[0].second,
              "Failed to parse Nimbus config: integrity check failed. Check "
              "the config string passed to App::CreateFromJsonConfig()");
    // sizeof counts each array's terminating null, so the bound is the fixed text's length plus
    // two; the check passes only when the explanation is at least three characters long.
    EXPECT_GT(log.lines()[0].second.size(), sizeof(kParseErrorPrefix) + sizeof(kParseErrorSuffix))
        << text;
  }
}

// A missing section logs one error and then one warning per value left unset, in the order
// database URL, storage bucket, project ID, API key, app ID. The lists are exact, so no warning
// appears for the sender ID, package name or tracking ID. A client list where no entry has a
// package name counts as no client, even though another entry has an API key.
TEST(AppOptionsTest, MissingSectionsAreReportedInOrder) {
  const std::string no_project = "'project_info' not found in Nimbus config.";
  const std::string no_client =
      "'client' data (oauth client ID, API key etc.) not found in Nimbus "
      "config.";
  struct Case {
    const char* name;
    const char* json;
    Lines expected;
  };
  const Case cases[] = {
      {"no project_info",
       R"({"client": [{"client_info": {"mobilesdk_app_id": "a",
           "android_client_info": {"package_name": "p"}}}]})",
       {{kLogLevelError, no_project},
        {kLogLevelWarning, "Database URL not set in the Nimbus config."},
        {kLogLevelWarning, "Storage bucket not set in the Nimbus config."},
        {kLogLevelWarning, "Project ID not set in the Nimbus config."},
        {kLogLevelWarning, "API key not set in the Nimbus config."},
        {kLogLevelWarning, "App ID not set in the Nimbus config."}}},
      {"no client list",
       R"({"project_info": {"project_id": "p", "nimbus_url": "u",
           "storage_bucket": "b"}})",
       {{kLogLevelError, no_client},
        {kLogLevelWarning, "API key not set in the Nimbus config."},
        {kLogLevelWarning, "App ID not set in the Nimbus config."}}},
      {"no client with a package name",
       R"({"project_info": {"project_id": "p", "nimbus_url": "u",
           "storage_bucket": "b"},
           "client": [{"client_info": {"mobilesdk_app_id": "a",
                                       "android_client_info": {}}},
                      {"api_key": [{"current_key": "k"}]}]})",
       {{kLogLevelError, no_client},
        {kLogLevelWarning, "API key not set in the Nimbus config."},
        {kLogLevelWarning, "App ID not set in the Nimbus config."}}},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(AppOptions::LoadFromJsonConfig(c.json), nullptr) << c.name;
    EXPECT_THAT(log.lines(), ElementsAreArray(c.expected)) << c.name;
  }
}

// Loading into the caller's options returns that same pointer. The file has no nimbus_url, yet the
// preset "kept" survives and no database URL warning is logged; only storage bucket, API key and
// app ID are reported.
TEST(AppOptionsTest, OptionalFieldsLeftOutOnlyWarnForTheReportedOnes) {
  ScopedLogCapture log;
  AppOptions options;
  options.set_database_url("kept");
  ASSERT_EQ(AppOptions::LoadFromJsonConfig(
                R"({"project_info": {"project_id": "p"},
                    "client": [{"client_info": {
                        "android_client_info": {"package_name": "pkg"}}}]})",
                &options),
            &options);
  EXPECT_EQ(options.database_url(), "kept");
  EXPECT_EQ(options.package_name(), "pkg");
  EXPECT_EQ(options.tracking_id(), "");
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(kLogLevelWarning, "Storage bucket not set in the Nimbus config."),
                          Pair(kLogLevelWarning, "API key not set in the Nimbus config."),
                          Pair(kLogLevelWarning, "App ID not set in the Nimbus config.")));
}

// A load that fails for want of a client returns null without undoing what it wrote: the file's
// project_id stays in the caller's options, and values the file never named keep the caller's.
TEST(AppOptionsTest, FailedLoadKeepsWhatItSetInTheCallersOptions) {
  ScopedLogCapture log;
  AppOptions options;
  options.set_app_id("caller-app");
  EXPECT_EQ(
      AppOptions::LoadFromJsonConfig(R"({"project_info": {"project_id": "from-file"}})", &options),
      nullptr);
  EXPECT_EQ(options.project_id(), "from-file");
  EXPECT_EQ(options.app_id(), "caller-app");
}

// Each test gets its own configuration folder.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name plus a random number makes the folder name, so each test gets a folder of
    // its own.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Random suffix: other test runs may share the temporary folder.
    dir_ = fs::temp_directory_path() / (std::string("nimbus_options_") + info->name() + "_" +
                                        std::to_string(std::random_device()()));
    // Clears any leftover folder of the same name before recreating it empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The stored directory gets a separator appended, which PathOf relies on when it joins it to a
    // bare file name.
    AppOptions::SetConfigFileDirectory(dir_.u8string());
  }
  void TearDown() override {
    // Reset so that tests run later do not search a folder that is about to be removed.
    AppOptions::SetConfigFileDirectory("");
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string PathOf(const char* name) const { return AppOptions::GetConfigFileDirectory() + name; }
  void Write(const char* name, const std::string& content) const {
    // Binary mode writes the bytes unchanged, so sizes compared with kMaxConfigFileSize stay
    // exact; u8path reads the name as UTF-8.
    std::ofstream(fs::u8path(PathOf(name)), std::ios::binary) << content;
  }

  fs::path dir_;
};

// The two default file names, tried by LoadDefault in this order.
const char kDesktop[] = "nimbus-services-desktop.json";
const char kServices[] = "nimbus-services.json";

// limit.json is padded with spaces after the JSON to exactly kMaxConfigFileSize bytes and loads.
// over.json is one byte longer and is refused with no log line, leaving its options untouched.
TEST_F(ConfigFileTest, SizeLimitIsInclusive) {
  std::string config = MinimalConfig("sized");
  config.resize(AppOptions::kMaxConfigFileSize, ' ');
  Write("limit.json", config);
  Write("over.json", config + " ");
  ScopedLogCapture log;
  AppOptions options;
  EXPECT_TRUE(AppOptions::LoadFromJsonConfigFile(PathOf("limit.json").c_str(), &options));
  EXPECT_EQ(options.app_id(), "sized-app");
  AppOptions untouched;
  EXPECT_FALSE(AppOptions::LoadFromJsonConfigFile(PathOf("over.json").c_str(), &untouched));
  EXPECT_EQ(untouched.app_id(), "");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// An absent file fails with nothing logged, unlike an unparsable one.
TEST_F(ConfigFileTest, MissingFileFailsSilently) {
  ScopedLogCapture log;
  AppOptions options;
  EXPECT_FALSE(AppOptions::LoadFromJsonConfigFile(PathOf("absent.json").c_str(), &options));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ConfigFileTest, NonAsciiPathIsOpened) {
  // The name holds multi-byte UTF-8 sequences; both Write and the loader take the path as UTF-8.
  const char name[] = "d\xC3\xA9j\xC3\xA0-\xE6\x97\xA5.json";
  Write(name, MinimalConfig("unicode"));
  AppOptions options;
  EXPECT_TRUE(AppOptions::LoadFromJsonConfigFile(PathOf(name).c_str(), &options));
  EXPECT_EQ(options.project_id(), "unicode-project");
}

TEST_F(ConfigFileTest, MalformedUtf8PathIsReported) {
  ScopedLogCapture log;
  AppOptions options;
  // The byte 0xFF never occurs in valid UTF-8, so converting the path fails, and one error quoting
  // the path is logged.
  EXPECT_FALSE(AppOptions::LoadFromJsonConfigFile("bad-\xFF.json", &options));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].first, kLogLevelError);
  EXPECT_THAT(log.lines()[0].second, StartsWith("Can't convert path 'bad-\xFF.json' to UTF-16: "));
}

TEST_F(ConfigFileTest, LoadDefaultTakesTheFirstFileThatLoads) {
  // Longer than kMaxConfigFileSize by the whole MinimalConfig text, so the size check refuses it
  // before parsing.
  const std::string oversized =
      MinimalConfig("big") + std::string(AppOptions::kMaxConfigFileSize, ' ');
  const char* const kAbsent = nullptr;
  struct Case {
    const char* name;
    const char* desktop;  // content, or null for no file
    std::string services;
    const char* expected_app_id;  // null: LoadDefault fails
    size_t expected_log_lines;
  };
  const std::string desktop_config = MinimalConfig("desktop");
  const std::string services_config = MinimalConfig("services");
  // An empty desktop file logs the single parse error that empty text gives, while a too-large
  // file is passed over silently like a missing one. Zero lines in the first case show that the
  // malformed services file was never read.
  const Case cases[] = {
      // The second file is malformed: opening it would log a parse error.
      {"desktop first", desktop_config.c_str(), "{", "desktop-app", 0},
      {"desktop missing", kAbsent, services_config, "services-app", 0},
      {"desktop empty", "", services_config, "services-app", 1},
      {"desktop too large", oversized.c_str(), services_config, "services-app", 0},
  };
  for (const Case& c : cases) {
    // Cleared each round because an earlier case may have written it; fs::remove treats a missing
    // file as no error.
    fs::remove(fs::u8path(PathOf(kDesktop)));
    if (c.desktop != nullptr) Write(kDesktop, c.desktop);
    Write(kServices, c.services);
    ScopedLogCapture log;
    std::unique_ptr<AppOptions> options = AppOptions::LoadDefault();
    ASSERT_NE(options, nullptr) << c.name;
    EXPECT_EQ(options->app_id(), c.expected_app_id) << c.name;
    EXPECT_EQ(log.lines().size(), c.expected_log_lines) << c.name;
  }
}

// The desktop file is absent and a JSON array fails as a services file. The last error names both
// full paths in search order, and the options passed in keep their values.
TEST_F(ConfigFileTest, LoadDefaultNamesBothPathsWhenNeitherLoads) {
  Write(kServices, "[]");
  ScopedLogCapture log;
  AppOptions options;
  options.set_api_key("mine");
  EXPECT_EQ(AppOptions::LoadDefault(&options), nullptr);
  EXPECT_EQ(options.api_key(), "mine");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_THAT(log.lines().back(),
              Pair(kLogLevelError, "Unable to load Nimbus app options ([" + PathOf(kDesktop) +
                                       ", " + PathOf(kServices) + "] are missing or malformed)"));
}

TEST_F(ConfigFileTest, FileThatFailsHalfWayLeavesNothingForTheNext) {
  // The desktop file sets the database URL before it fails for want of a
  // client; the URL must not end up in the options loaded from the second.
  Write(kDesktop, R"({"project_info": {"nimbus_url": "stale-url"}})");
  Write(kServices, R"({"project_info": {"project_id": "p"},
      "client": [{"client_info": {"mobilesdk_app_id": "a",
                  "android_client_info": {"package_name": "pkg"}},
                  "api_key": [{"current_key": "k"}]}]})");
  ScopedLogCapture log;
  std::unique_ptr<AppOptions> options = AppOptions::LoadDefault();
  ASSERT_NE(options, nullptr);
  // Empty, although the desktop file set it before failing; compare the caller's options in
  // FailedLoadKeepsWhatItSetInTheCallersOptions.
  EXPECT_EQ(options->database_url(), "");
  EXPECT_EQ(options->app_id(), "a");
}

// Only app ID, API key and project ID are filled, and only while empty. The caller's app ID and
// URL stay, the key and project come from kTwoClients, and package name and storage bucket stay
// empty though the file has them.
TEST_F(ConfigFileTest, PopulateFillsOnlyTheEmptyRequiredOptions) {
  Write(kDesktop, kTwoClients);
  ScopedLogCapture log;
  AppOptions options;
  options.set_app_id("caller-app");
  options.set_database_url("caller-url");
  EXPECT_TRUE(options.PopulateRequiredWithDefaults());
  EXPECT_EQ(options.app_id(), "caller-app");
  EXPECT_EQ(options.api_key(), "second-key");
  EXPECT_EQ(options.project_id(), "demo-project");
  EXPECT_EQ(options.database_url(), "caller-url");
  EXPECT_EQ(options.package_name(), "");
  EXPECT_EQ(options.storage_bucket(), "");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Whichever required options the caller set stay the caller's; only the
// empty ones come from the file.
TEST_F(ConfigFileTest, PopulateKeepsEveryRequiredOptionTheCallerSet) {
  Write(kDesktop, kTwoClients);
  struct Case {
    const char* app_id;
    const char* api_key;
    const char* project_id;
  };
  const Case cases[] = {
      {"caller-app", "", ""},           {"", "caller-key", ""},
      {"", "", "caller-project"},       {"", "caller-key", "caller-project"},
      {"caller-app", "caller-key", ""}, {"caller-app", "", "caller-project"},
  };
  for (const Case& c : cases) {
    // Joins the three inputs with '|', e.g. "|caller-key|" for the second case, to identify a
    // failing case.
    const std::string name = std::string(c.app_id) + "|" + c.api_key + "|" + c.project_id;
    AppOptions options;
    options.set_app_id(c.app_id);
    options.set_api_key(c.api_key);
    options.set_project_id(c.project_id);
    ScopedLogCapture log;
    EXPECT_TRUE(options.PopulateRequiredWithDefaults()) << name;
    // *c.app_id tests for an empty string: empty means the file's value is expected.
    EXPECT_EQ(options.app_id(), *c.app_id ? c.app_id : "1:123456:android:second") << name;
    EXPECT_EQ(options.api_key(), *c.api_key ? c.api_key : "second-key") << name;
    EXPECT_EQ(options.project_id(), *c.project_id ? c.project_id : "demo-project") << name;
    EXPECT_THAT(log.lines(), IsEmpty()) << name;
  }
}

TEST_F(ConfigFileTest, PopulateWithAllRequiredSetReadsNoFile) {
  // A broken file that would be reported if it were read.
  Write(kDesktop, "{");
  ScopedLogCapture log;
  AppOptions options;
  options.set_app_id("a");
  options.set_api_key("k");
  options.set_project_id("p");
  EXPECT_TRUE(options.PopulateRequiredWithDefaults());
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The fresh folder has no files, and the API key is unset, so the defaults are loaded and fail.
// Three errors follow in order: the LoadDefault failure naming both paths, the populate failure,
// then the requirement message.
TEST_F(ConfigFileTest, PopulateWithoutFilesReportsEachStep) {
  ScopedLogCapture log;
  AppOptions options;
  options.set_app_id("a");
  options.set_project_id("p");
  EXPECT_FALSE(options.PopulateRequiredWithDefaults());
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(kLogLevelError, "Unable to load Nimbus app options ([" +
                                                   PathOf(kDesktop) + ", " + PathOf(kServices) +
                                                   "] are missing or malformed)"),
                          Pair(kLogLevelError,
                               "Failed to load default options when attempting to populate "
                               "missing fields"),
                          Pair(kLogLevelError,
                               "App ID, API key, and Project ID must be specified in App "
                               "options.")));
}

// The file's client supplies the API key but no mobilesdk_app_id. The key is still copied in, yet
// populate fails and ends with the requirement message.
TEST_F(ConfigFileTest, PopulateReportsARequiredOptionTheFileLacks) {
  Write(kDesktop, R"({"project_info": {"project_id": "p"},
      "client": [{"client_info": {"android_client_info": {"package_name": "x"}},
                  "api_key": [{"current_key": "k"}]}]})");
  ScopedLogCapture log;
  AppOptions options;
  EXPECT_FALSE(options.PopulateRequiredWithDefaults());
  EXPECT_EQ(options.api_key(), "k");
  EXPECT_THAT(log.lines().back(), Pair(kLogLevelError,
                                       "App ID, API key, and Project ID must be specified in App "
                                       "options."));
}

TEST(ConfigFileDirectoryTest, SeparatorIsAppendedWhenMissing) {
  // A directory not ending in '/' or '\' gets kPreferredPathSeparator appended, and either slash
  // counts whatever the platform. An empty directory stays empty.
  const std::string separator(1, kPreferredPathSeparator);
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"config", "config" + separator},
      {"config/", "config/"},
      {"config\\", "config\\"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    AppOptions::SetConfigFileDirectory(c.given);
    EXPECT_EQ(AppOptions::GetConfigFileDirectory(), c.stored) << c.given;
  }
  // Restores the empty directory for the tests that follow.
  AppOptions::SetConfigFileDirectory("");
}

}  // namespace
}  // namespace nimbus
