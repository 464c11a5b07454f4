// Death tests for assert-level log lines. The default log callback writes to
// standard output, which gtest's death tests do not inspect, so the dying
// statement runs with standard output redirected to a file that the parent
// reads afterwards.
#ifndef APP_DEATH_TEST_TESTING_H_
#define APP_DEATH_TEST_TESTING_H_

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace nimbus {
namespace testing {

// The dying child re-executes the test, so the name must come out the same
// in both processes. It lives in the working directory (the build tree's bin
// folder under ctest) rather than the shared temporary folder, so that runs
// from different trees cannot meet.
inline std::string DeathOutputPath() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("nimbus_death_") + info->test_suite_name() + "_" + info->name() + ".txt";
}

inline std::string TakeDeathOutput(const std::string& path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    text = content.str();
  }
  std::remove(path.c_str());
  return text;
}

}  // namespace testing
}  // namespace nimbus

// Expects `statement` to end the process after writing exactly
// `expected_stdout` to standard output.
#define NIMBUS_EXPECT_DEATH_WITH_STDOUT(statement, expected_stdout)                    \
  do {                                                                                 \
    const std::string nimbus_death_path = ::nimbus::testing::DeathOutputPath();        \
    std::remove(nimbus_death_path.c_str());                                            \
    /* Re-executes the binary: other tests may have left threads behind. */            \
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";                            \
    EXPECT_DEATH(                                                                      \
        {                                                                              \
          if (std::freopen(nimbus_death_path.c_str(), "wb", stdout) != nullptr) {      \
            statement;                                                                 \
          }                                                                            \
        },                                                                             \
        "");                                                                           \
    EXPECT_EQ(::nimbus::testing::TakeDeathOutput(nimbus_death_path), expected_stdout); \
  } while (false)

#endif  // APP_DEATH_TEST_TESTING_H_
