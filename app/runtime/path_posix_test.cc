/*
 * Checks how the native base folder is chosen from XDG_DATA_HOME and HOME, by setting them per
 * case and calling AppDataDir without creation. It also checks that a missing base is created on
 * demand.
 */
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/runtime/path.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

// Sets or clears environment variables for one test, restoring them after.
class ScopedEnv {
 public:
  // A null value unsets the variable. name is kept only as a pointer, so it must outlive the
  // object, as string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_value_ = old != nullptr;
    if (had_value_) old_value_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_value_) {
      setenv(name_, old_value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_value_;
  std::string old_value_;
};

TEST(LocalAppDataFolderTest, FollowsTheXdgRules) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* expected_path;
    const char* expected_error;
  };
  // XDG_DATA_HOME counts only when it starts with "/". An empty or unset HOME without it gives the
  // error with the negated ENOENT, written here as -2.
  const Case cases[] = {
      {"/data/home", "/home/u", "/data/home/app", ""},
      {"relative/data", "/home/u", "/home/u/.local/share/app", ""},
      {"", "/home/u", "/home/u/.local/share/app", ""},
      {nullptr, "/home/u", "/home/u/.local/share/app", ""},
      {"/data/home", nullptr, "/data/home/app", ""},
      {nullptr, nullptr, "",
       "Failed to find the local application data directory (error code: -2)"},
      {"relative", "", "", "Failed to find the local application data directory (error code: -2)"},
  };
  for (const Case& c : cases) {
    // Both are destroyed at the end of each iteration, so every case starts from the environment
    // the test found.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    std::string error;
    EXPECT_EQ(AppDataDir("app", false, &error), c.expected_path)
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
    EXPECT_EQ(error, c.expected_error);
  }
}

TEST(LocalAppDataFolderTest, MissingBaseIsCreatedOnDemand) {
  // The random suffix keeps runs apart, and the removal makes sure the base is missing before
  // AppDataDir must create it along with its parents.
  const std::string root =
      ::testing::TempDir() + "nimbus_xdg_base_" + std::to_string(std::random_device()());
  const std::string base = root + "/data";
  std::filesystem::remove_all(root);
  ScopedEnv xdg("XDG_DATA_HOME", base.c_str());
  std::string error;
  EXPECT_EQ(AppDataDir("nimbus-heartbeat", true, &error), base + "/nimbus-heartbeat") << error;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nimbus
