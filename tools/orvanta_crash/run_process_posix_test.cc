/*
 * Checks that RunProcess hands its arguments to the program verbatim and that each kind of failure
 * gives its exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orvanta_crash/run_process.h"

namespace orvanta_crash {
namespace {

// printf reuses the format for every argument, so each argument prints whole with a | after it.
// Quotes, $( ), ; and * come out untouched.
TEST(RunProcessTest, PassesArgumentsUntouchedWithoutAShell) {
  std::string output, error;
  ASSERT_TRUE(RunProcess({"printf", "%s|", "a b", "$(echo x)", ";false", "*", "'q'"}, 1024, &output,
                         &error))
      << error;
  EXPECT_EQ(output, "a b|$(echo x)|;false|*|'q'|");
}

TEST(RunProcessTest, FailuresSayWhy) {
  std::string output, error;
  EXPECT_FALSE(RunProcess({"false"}, 1024, &output, &error));
  EXPECT_EQ(error, "false exited with status 1");
  EXPECT_FALSE(RunProcess({"orvanta-crash-no-such-program"}, 1024, &output, &error));
  EXPECT_EQ(error, "cannot run orvanta-crash-no-such-program: No such file or directory");
  // head would write 100000 zero bytes, but its first read already passes the limit of 10.
  EXPECT_FALSE(RunProcess({"head", "-c", "100000", "/dev/zero"}, 10, &output, &error));
  EXPECT_EQ(error, "head wrote more than 10 bytes");
  // The shell kills itself with SIGKILL, so it never exits normally.
  EXPECT_FALSE(RunProcess({"sh", "-c", "kill -9 $$"}, 10, &output, &error));
  EXPECT_EQ(error, "sh was ended by a signal");
  EXPECT_FALSE(RunProcess({}, 10, &output, &error));
  EXPECT_EQ(error, "no program to run");
  // Standard input is the null device: this ends at once.
  ASSERT_TRUE(RunProcess({"cat"}, 10, &output, &error)) << error;
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace orvanta_crash
