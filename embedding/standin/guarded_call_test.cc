/*
 * Checks both GuardedCall forms. A standard exception is reported with its what() text, and any
 * other thrown value as an unknown exception, each as one line on standard error; the result form
 * then returns its fallback. Without a throw, the body's value comes back and nothing is written.
 */
#include "embedding/standin/guarded_call.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lattice_standin {
namespace {

TEST(GuardedCallTest, AnExceptionBecomesOneLineAndTheFallback) {
  struct Case {
    const char* name;
    void (*body)();
    const char* line;
  };
  const Case cases[] = {
      {"standard", [] { throw std::runtime_error("out of luck"); },
       "Lattice engine: the test failed: out of luck\n"},
      {"other", [] { throw 42; }, "Lattice engine: the test failed: an unknown exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const int result = GuardedCall("the test", -1, [&] {
      c.body();
      return 1;
    });
    bool after = false;
    GuardedCall("the test", [&] {
      c.body();
      after = true;
    });
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(after);
    // Two identical lines, one per form, since both ran the throwing body.
    EXPECT_EQ(error, std::string(c.line) + c.line);
  }
}

TEST(GuardedCallTest, WithoutAnExceptionTheBodysResultAndNoLine) {
  testing::internal::CaptureStderr();
  int ran = 0;
  EXPECT_EQ(GuardedCall("the test", -1, [] { return 7; }), 7);
  GuardedCall("the test", [&] { ++ran; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace lattice_standin
