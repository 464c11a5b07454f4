/*
 * Tests ModuleInitializer with Step functions that record their index in a Script context and
 * return the result scripted for that index. This shows which functions ran and in what order. The
 * cases cover a full success and a repeated call, a failing middle step, the single-function form
 * and null arguments. A death test shows that a missing dependency under the default log callback
 * ends the process. LogRecorder's Count is used to check how many assertion lines were logged.
 */
#include "app/module_initializer.h"

#include <utility>
#include <vector>

#include "app/death_test_testing.h"
#include "app/runtime/log_recorder_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using testing::LogRecorder;

// Step only compares this pointer with the one it receives, so a call that passes any other app
// records -1.
App* const kApp = reinterpret_cast<App*>(0x2000);

// The context of every init function: which ran, and what each returns.
struct Script {
  // results is indexed by the step's kIndex, so it needs an entry for every step that runs.
  explicit Script(std::vector<InitResult> step_results) : results(std::move(step_results)) {}
  std::vector<InitResult> results;
  std::vector<int> calls;
};

template <int kIndex>
InitResult Step(App* app, void* context) {
  auto* script = static_cast<Script*>(context);
  // Records -1 rather than the index if the app pointer was not passed through unchanged.
  script->calls.push_back(app == kApp ? kIndex : -1);
  return script->results[kIndex];
}

// Three distinct functions, so the order of the entries in calls shows the order of the calls.
const InitializerFn kThreeSteps[] = {&Step<0>, &Step<1>, &Step<2>};

TEST(ModuleInitializerTest, AllStepsSucceedingCompletesTheFutureOnce) {
  ModuleInitializer initializer;
  Script script{{kInitResultSuccess, kInitResultSuccess, kInitResultSuccess}};
  Future future = initializer.Initialize(kApp, &script, kThreeSteps, 3);
  EXPECT_EQ(script.calls, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(future.Status(), kFutureStatusComplete);
  EXPECT_EQ(future.Error(), 0);
  EXPECT_EQ(initializer.LastInitializeResult().Status(), kFutureStatusComplete);

  // The stored handle keeps that future: a second run does nothing.
  Future again = initializer.Initialize(kApp, &script, kThreeSteps, 3);
  // Still three calls: the handle of the completed future is held, so the second Initialize ran
  // nothing.
  EXPECT_EQ(script.calls.size(), 3u);
  EXPECT_EQ(again.Status(), kFutureStatusComplete);
}

TEST(ModuleInitializerTest, FailingStepStopsTheRunAndLeavesItPending) {
  struct Case {
    InitResult second_result;
    int expected_asserts;
  };
  // A missing dependency stops the run and logs one assertion. Any other result that is not
  // success, as with the cast value, stops the run without one.
  const Case cases[] = {
      {kInitResultFailedMissingDependency, 1},
      {static_cast<InitResult>(7), 0},
  };
  for (const Case& c : cases) {
    // A recorder for each case, so the assertion counts do not carry over from one case to the
    // next.
    LogRecorder recorder;
    ModuleInitializer initializer;
    Script script{{kInitResultSuccess, c.second_result, kInitResultSuccess}};
    Future future = initializer.Initialize(kApp, &script, kThreeSteps, 3);
    // The step after the failing one never runs, and the future stays pending.
    EXPECT_EQ(script.calls, (std::vector<int>{0, 1}));
    EXPECT_EQ(future.Status(), kFutureStatusPending);
    EXPECT_EQ(recorder.Count(kLogLevelAssert, "init_result != kInitResultFailedMissingDependency"),
              c.expected_asserts);
  }
}

TEST(ModuleInitializerTest, SingleFunctionForm) {
  ModuleInitializer initializer;
  Script script{{kInitResultSuccess}};
  Future future = initializer.Initialize(kApp, &script, &Step<0>);
  EXPECT_EQ(script.calls, std::vector<int>{0});
  EXPECT_EQ(future.Status(), kFutureStatusComplete);
}

TEST(ModuleInitializerTest, NullArgumentsAreAssertions) {
  LogRecorder recorder;
  ModuleInitializer initializer;
  Script script{{kInitResultSuccess}};
  EXPECT_EQ(initializer.Initialize(nullptr, &script, &Step<0>).Status(), kFutureStatusInvalid);
  // InitializerFn{nullptr} picks the single-function form, while the bare nullptr with a count
  // picks the array form, so each null check is reached once.
  EXPECT_EQ(initializer.Initialize(kApp, &script, InitializerFn{nullptr}).Status(),
            kFutureStatusInvalid);
  EXPECT_EQ(initializer.Initialize(kApp, &script, nullptr, 2).Status(), kFutureStatusInvalid);
  EXPECT_EQ(recorder.Count(kLogLevelAssert, "app != nullptr"), 1);
  EXPECT_EQ(recorder.Count(kLogLevelAssert, "init_fn != nullptr"), 1);
  EXPECT_EQ(recorder.Count(kLogLevelAssert, "init_fns != nullptr"), 1);
  EXPECT_TRUE(script.calls.empty());
}

TEST(ModuleInitializerDeathTest, MissingDependencyEndsTheProcess) {
  // The threadsafe death-test style runs the statement in a fresh run of the test binary instead
  // of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under the default callback the assertion line is written to standard output before the process
  // ends.
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(
      {
        ModuleInitializer initializer;
        Script script{{kInitResultFailedMissingDependency}};
        initializer.Initialize(kApp, &script, &Step<0>);
      },
      "ASSERT: init_result != kInitResultFailedMissingDependency\n");
}

}  // namespace
}  // namespace nimbus
