/*
 * Tests the initializer registry: that enabled records run in name order and record their results,
 * that a duplicate name keeps the first record, that records can be enabled by name and all at
 * once, that callbacks can use the registry again, and how it behaves before any registration.
 * LogRecorder checks the exact debug and warning texts. The fixture disables every record and
 * clears g_calls before each test, since records registered by earlier tests stay for the whole
 * process.
 */
#include "app/app_initializer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/runtime/log_recorder_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using testing::LogRecorder;

// The registry is process-wide and keeps its records for good, so each test
// disables everything registered before and names its records uniquely.
std::vector<std::string> g_calls;
// A fake App that is never dereferenced. The callbacks only compare against it, to check that the
// registry passes the app through unchanged.
App* const kApp = reinterpret_cast<App*>(0x1000);

InitResult CreatedA(App* app) {
  g_calls.push_back(app == kApp ? "created a" : "created a: wrong app");
  return kInitResultSuccess;
}
InitResult CreatedB(App* app) {
  g_calls.push_back("created b");
  return kInitResultFailedMissingDependency;
}
void DestroyedA(App* app) {
  g_calls.push_back(app == kApp ? "destroyed a" : "destroyed a: wrong app");
}
void DestroyedB(App* app) { g_calls.push_back("destroyed b"); }

class AppInitializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAllAppInitializersEnabled(false);
    g_calls.clear();
  }
  LogRecorder recorder_;
};

// Whether running the callbacks without any registry clears a stale table.
bool RunsWithoutRegistry() {
  InitResults results;
  results["stale"] = kInitResultSuccess;
  RunAppCreatedCallbacks(kApp, &results);
  RunAppDestroyedCallbacks(kApp);
  // The stale key must be gone even though no registry exists, and an unknown name reads as
  // disabled.
  return results.empty() && !IsAppInitializerEnabled("stale");
}

TEST(AppInitializerEmptyTest, WithoutRegistryTheResultsAreCleared) {
  // In a fresh process, where no registration exists yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs only this test, so the registrations inside the other test bodies have
  // not happened yet.
  EXPECT_EXIT(std::exit(RunsWithoutRegistry() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(AppInitializerTest, EnabledRecordsRunInNameOrderAndRecordResults) {
  static AppInitializer b{"order.b", &CreatedB, &DestroyedB, true};
  static AppInitializer a{"order.a", &CreatedA, &DestroyedA, true};
  static AppInitializer no_callbacks{"order.c", nullptr, nullptr, true};
  // "order.0" sorts before every other record but is disabled, so CreatedA is not called for it
  // and it gets no result entry.
  static AppInitializer disabled{"order.0", &CreatedA, &DestroyedA, false};
  RegisterAppInitializer(&b);
  RegisterAppInitializer(&a);
  RegisterAppInitializer(&no_callbacks);
  RegisterAppInitializer(&disabled);
  // The registration message prints the enabled flag as 0 or 1.
  EXPECT_EQ(recorder_.Count(kLogLevelDebug, "Registered app initializer order.0 (enabled: 0)"), 1);

  InitResults results{{"stale", kInitResultSuccess}};
  RunAppCreatedCallbacks(kApp, &results);
  // The records were registered as b, a, c, 0, yet the calls follow name order. "order.c" has no
  // callbacks, so it adds no call.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"created a", "created b"}));
  // "order.c" appears as a success although it has no callback, and "stale" has been cleared away.
  EXPECT_EQ(results, (InitResults{{"order.a", kInitResultSuccess},
                                  {"order.b", kInitResultFailedMissingDependency},
                                  {"order.c", kInitResultSuccess}}));

  g_calls.clear();
  // Without a table the results are simply not kept; both enabled created callbacks still run.
  RunAppCreatedCallbacks(kApp, nullptr);  // no table: callbacks still run
  EXPECT_EQ(g_calls.size(), 2u);

  g_calls.clear();
  RunAppDestroyedCallbacks(kApp);
  // "order.c" has no destroyed callback and "order.0" is disabled, so only two calls are made.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"destroyed a", "destroyed b"}));
}

TEST_F(AppInitializerTest, DuplicateNameKeepsTheFirstRecord) {
  static AppInitializer first{"dup", &CreatedA, nullptr, true};
  static AppInitializer second{"dup", &CreatedB, nullptr, true};
  RegisterAppInitializer(&first);
  RegisterAppInitializer(&second);
  EXPECT_EQ(recorder_.Count(kLogLevelWarning,
                            "dup is already registered for callbacks on app "
                            "initialization,  ignoring."),
            1);
  // SetUp disabled everything, so the kept record has to be enabled again. The name reaches the
  // first record only, and only CreatedA runs.
  SetAppInitializerEnabled("dup", true);
  InitResults results;
  RunAppCreatedCallbacks(kApp, &results);
  EXPECT_EQ(g_calls, std::vector<std::string>{"created a"});
}

TEST_F(AppInitializerTest, EnablingByNameAndAll) {
  static AppInitializer record{"toggle", &CreatedA, &DestroyedA, false};
  RegisterAppInitializer(&record);

  struct Step {
    const char* name;  // null: all records
    bool enabled;
    const char* expected_log;
    bool expected_state;
  };
  // A null name goes through SetAllAppInitializersEnabled. An unknown name only logs "not found",
  // so the toggle record keeps the false that the fourth step left it with.
  const Step steps[] = {
      {"toggle", true, "Enabling app initializer toggle", true},
      {"toggle", false, "Disabling app initializer toggle", false},
      {nullptr, true, "Enable toggle", true},
      {nullptr, false, "Disable toggle", false},
      {"missing", true, "App initializer missing not found, failed to enable.", false},
      {"missing", false, "App initializer missing not found, failed to enable.", false},
  };
  for (const Step& step : steps) {
    LogRecorder recorder;
    if (step.name == nullptr) {
      SetAllAppInitializersEnabled(step.enabled);
      EXPECT_EQ(recorder.Count(kLogLevelDebug, step.enabled ? "Enabling all app initializers"
                                                            : "Disabling all app initializers"),
                1);
    } else {
      SetAppInitializerEnabled(step.name, step.enabled);
    }
    EXPECT_EQ(recorder.Count(kLogLevelDebug, step.expected_log), 1) << step.expected_log;
    // Checked after every step, so each one must leave the record in exactly the state its row
    // expects.
    EXPECT_EQ(IsAppInitializerEnabled("toggle"), step.expected_state);
  }
  EXPECT_FALSE(IsAppInitializerEnabled("missing"));
}

// A callback may use the registry: its mutex is recursive.
TEST_F(AppInitializerTest, CallbacksMayUseTheRegistry) {
  // A capture-free lambda converts to the function-pointer field. It runs while
  // RunAppCreatedCallbacks holds the registry mutex, and both calls inside lock that mutex again
  // on the same thread.
  static AppInitializer reentrant{
      "reentrant",
      [](App*) {
        g_calls.push_back(IsAppInitializerEnabled("reentrant") ? "enabled" : "disabled");
        SetAppInitializerEnabled("reentrant", false);
        return kInitResultSuccess;
      },
      nullptr, true};
  RegisterAppInitializer(&reentrant);
  SetAppInitializerEnabled("reentrant", true);
  RunAppCreatedCallbacks(kApp, nullptr);
  // A single entry: the record saw itself enabled, and no other record was enabled to run.
  EXPECT_EQ(g_calls, std::vector<std::string>{"enabled"});
  // The callback disabled its own record, and that change outlives the walk.
  EXPECT_FALSE(IsAppInitializerEnabled("reentrant"));
}

}  // namespace
}  // namespace nimbus
