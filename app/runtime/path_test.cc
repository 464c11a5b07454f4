/*
 * Runs AppDataDir against the real local application-data folder under a unique name per test,
 * removing that name afterwards. It also covers EnsureDirectory and the round trip of the UTF-8
 * and native string conversions.
 */
#include "app/runtime/path.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

namespace fs = std::filesystem;

// Works in a folder of its own below the real local application-data folder
// and removes it afterwards.
class AppDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Passing true creates the base natively if it is missing, so later creations under it have a
    // parent.
    base_ = NativeToUtf8(detail::LocalAppDataFolder(true, &error));
    ASSERT_FALSE(base_.empty()) << error;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Random suffix: other test runs may share the folder.
    name_ = std::string("nimbus_path_test_") + info->name() + "_" +
            std::to_string(std::random_device()());
    // u8path reads the string as UTF-8, so the path is the same on Windows, where native paths are
    // UTF-16.
    fs::remove_all(fs::u8path(base_ + "/" + name_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(fs::u8path(base_ + "/" + name_), ignored);
  }

  std::string base_;
  std::string name_;
};

TEST_F(AppDataDirTest, RejectsMissingNamesAndBackslashes) {
  struct Case {
    const char* app_name;
    bool should_create;
    const char* message;
  };
  // Both checks run before the base lookup and whatever should_create is; a backslash is rejected
  // even after a valid component.
  const Case cases[] = {
      {nullptr, false, "AppDataDir failed: no app_name provided"},
      {"", true, "AppDataDir failed: no app_name provided"},
      {"a\\b", false, "AppDataDir failed: app_name should not contain backward slashes"},
      {"ok/a\\b", true, "AppDataDir failed: app_name should not contain backward slashes"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(AppDataDir(c.app_name, c.should_create, &error), "");
    EXPECT_EQ(error, c.message);
  }
  // Without an error string only the empty result shows the failure.
  EXPECT_EQ(AppDataDir(nullptr), "");  // no error string: nothing written
}

TEST_F(AppDataDirTest, WithoutCreationOnlyComposesThePath) {
  std::string error = "untouched";
  EXPECT_EQ(AppDataDir((name_ + "/x/y").c_str(), false, &error), base_ + "/" + name_ + "/x/y");
  EXPECT_EQ(error, "untouched");
  // Only the composition happened: the folder of the first component was never created.
  EXPECT_FALSE(fs::exists(fs::u8path(base_ + "/" + name_)));
}

TEST_F(AppDataDirTest, CreatesEachComponentAndSkipsEmptyOnes) {
  std::string error = "untouched";
  // The leading, doubled and trailing slashes make empty components, which are skipped, so the
  // result ends in "a/b".
  const std::string created = AppDataDir(("/" + name_ + "/a//b/").c_str(), true, &error);
  EXPECT_EQ(created, base_ + "/" + name_ + "/a/b");
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(fs::is_directory(fs::u8path(created)));
  // Existing folders are success, and the path matches the composed one.
  EXPECT_EQ(AppDataDir((name_ + "/a/b").c_str(), true, &error), created);
  EXPECT_EQ(AppDataDir((name_ + "/a/b").c_str(), false, &error), created);
  EXPECT_EQ(error, "untouched");
}

TEST_F(AppDataDirTest, PlainFileInTheWayIsAnError) {
  // This creates the folder first, so the plain file below can be written inside it.
  ASSERT_FALSE(AppDataDir(name_.c_str(), true).empty());
  const std::string file = base_ + "/" + name_ + "/heartbeat";
  std::ofstream(fs::u8path(file)) << "not a folder";
  std::string error;
  // Creation stops at the heartbeat component, so the message names that file and inner is never
  // tried.
  EXPECT_EQ(AppDataDir((name_ + "/heartbeat/inner").c_str(), true, &error), "");
  EXPECT_EQ(error, "Could not create directory " + file + ": non-directory already exists");
}

TEST_F(AppDataDirTest, NonAsciiComponentsAreCreated) {
  // Two non-ASCII UTF-8 components, created one after the other.
  const std::string name = name_ + "/d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string created = AppDataDir(name.c_str(), true);
  EXPECT_EQ(created, base_ + "/" + name);
  EXPECT_TRUE(fs::is_directory(fs::u8path(created)));
}

TEST_F(AppDataDirTest, EnsureDirectoryNeedsAnExistingParent) {
  // EnsureDirectory creates only the last folder, so a missing parent fails with the message that
  // has no suffix.
  const std::string path = base_ + "/" + name_ + "/missing/child";
  std::string error;
  EXPECT_FALSE(EnsureDirectory(Utf8ToNative(path), &error));
  EXPECT_EQ(error, "Could not create directory " + path);
}

TEST(NativeStringTest, ConversionsRoundTrip) {
  // The texts cover UTF-8 sequences of one to four bytes.
  const char* const texts[] = {
      "plain ascii",
      "caf\xC3\xA9",                 // two-byte sequence
      "\xE6\x97\xA5\xE6\x9C\xAC",    // three-byte sequences
      "emoji \xF0\x9F\x98\x80 end",  // four bytes: a surrogate pair in UTF-16
  };
  for (const char* text : texts) {
    std::string error = "untouched";
    const NativeString native = Utf8ToNative(text, &error);
    // A non-empty result rules out the empty result that marks a failure.
    EXPECT_FALSE(native.empty()) << text;
    EXPECT_EQ(NativeToUtf8(native, &error), text);
    EXPECT_EQ(error, "untouched");
  }
}

TEST(NativeStringTest, EmptyInputGivesEmptyOutputWithoutError) {
  std::string error = "untouched";
  EXPECT_TRUE(Utf8ToNative("", &error).empty());
  EXPECT_EQ(NativeToUtf8(NativeString(), &error), "");
  // Empty output here comes with the error string untouched, so it is not treated as a failure.
  EXPECT_EQ(error, "untouched");
}

}  // namespace
}  // namespace nimbus
