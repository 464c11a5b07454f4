/*
 * Exercises the user-agent registry only through its public functions. The fixture discards the
 * registry before and after each test, and the table-driven tests discard it again for each case
 * so that cases never see each other's entries. ScopedLogCapture checks that the override warning
 * is the only log output and checks its exact text. The threading tests lock g_app_mutex by hand
 * to show that registration blocks until the lock is released, and they run several threads mixing
 * every entry point to show that no registration is lost.
 */
#include "app/user_agent.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_mutex.h"
#include "app/log_capture_testing.h"
#include "app/runtime/semaphore.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ScopedLogCapture;

// Every test starts and ends with no registry.
class UserAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { DiscardLibraryRegistry(); }
  void TearDown() override { DiscardLibraryRegistry(); }
};

TEST_F(UserAgentTest, RegistrationsComposeTheSortedUserAgent) {
  typedef std::pair<const char*, const char*> Registration;
  struct Case {
    std::vector<Registration> registrations;
    const char* user_agent;
    std::vector<std::string> warnings;
  };
  // Covers a repeat with the same version (no warning), an override (warned), name ordering, empty
  // then non-empty (silent), non-empty then empty (warned, leaving "a/"), uppercase sorting before
  // lowercase, and no registrations at all.
  const Case cases[] = {
      {{{"a", "1"}, {"a", "1"}}, "a/1", {}},
      {{{"a", "1"}, {"a", "2"}},
       "a/2",
       {"Library a is already registered with version 1. This will be "
        "overridden with version 2."}},
      {{{"b", "1"}, {"a", "2"}}, "a/2 b/1", {}},
      {{{"a", ""}, {"a", "1"}}, "a/1", {}},
      {{{"a", "1"}, {"a", ""}},
       "a/",
       {"Library a is already registered with version 1. This will be "
        "overridden with version ."}},
      {{{"b", ""}, {"B", "2"}, {"a-b", "3"}}, "B/2 a-b/3 b/", {}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    // Needed per case because the fixture resets only between tests.
    DiscardLibraryRegistry();
    ScopedLogCapture log;
    for (const Registration& r : c.registrations) RegisterLibrary(r.first, r.second);
    EXPECT_EQ(GetUserAgent(), c.user_agent);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.first, kLogLevelWarning);
      warnings.push_back(line.second);
    }
    EXPECT_THAT(warnings, ElementsAreArray(c.warnings)) << c.user_agent;
  }
}

TEST_F(UserAgentTest, LibraryVersionIsEmptyWhenUnrecorded) {
  RegisterLibrary("known", "4.2");
  EXPECT_EQ(GetLibraryVersion("known"), "4.2");
  EXPECT_EQ(GetLibraryVersion("unknown"), "");
  // A prefix of a recorded name does not match it.
  EXPECT_EQ(GetLibraryVersion("know"), "");
}

TEST_F(UserAgentTest, WrappingSdkFollowsThePreferenceOrder) {
  typedef std::pair<const char*, const char*> Registration;
  struct Case {
    std::vector<Registration> registrations;
    const char* sdk;
    const char* version;
  };
  // Registration order does not matter here; the fixed preference order decides, and a name with
  // an empty version yields to the next one.
  const Case cases[] = {
      {{{"diza-zeva", "3"}, {"nimbus-cpp", "13.5.0"}}, "diza-zeva", "3"},
      {{{"nimbus-cpp", "13.5.0"}, {"zovu-zavid", "9"}, {"diza-zeva", "3"}}, "zovu-zavid", "9"},
      {{{"zovu-zavid", ""}, {"nimbus-cpp", "1"}}, "nimbus-cpp", "1"},
      {{{"other", "1"}}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    DiscardLibraryRegistry();
    for (const Registration& r : c.registrations) RegisterLibrary(r.first, r.second);
    // The outputs start non-empty to show that the function clears them when nothing matches.
    std::string sdk = "stale";
    std::string version = "stale";
    GetWrappingSdkAndVersion(&sdk, &version);
    EXPECT_EQ(sdk, c.sdk);
    EXPECT_EQ(version, c.version);
  }
}

TEST_F(UserAgentTest, TextIsSplitIntoNameVersionTokens) {
  struct Case {
    const char* text;
    const char* user_agent;
  };
  // Runs of blanks collapse, tokens come out sorted, "plain" gets the empty version and renders as
  // "plain/", leading slashes are dropped, and "/// " yields no token at all.
  const Case cases[] = {
      {"x/1  y/2", "x/1 y/2"},
      {"   y/2 x/1   ", "x/1 y/2"},
      {"plain", "plain/"},
      {"//lead/1", "lead/1"},
      {"a/b/c", "a/b/c"},
      {"/// ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    DiscardLibraryRegistry();
    RegisterLibrariesFromText(c.text);
    EXPECT_EQ(GetUserAgent(), c.user_agent) << "'" << c.text << "'";
  }
  DiscardLibraryRegistry();
  RegisterLibrariesFromText("a/b/c");
  EXPECT_EQ(GetLibraryVersion("a"), "b/c");
}

TEST_F(UserAgentTest, BuiltInLibrariesJoinThePluginOnce) {
  RegisterLibrary("rarazev-odur-uded", "4.11.0");
  RegisterBuiltInLibraries();
  const std::string expected =
      "nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 "
      "nimbus-cpp-buildsrc/github_action_built nimbus-cpp-os/windows "
      "nimbus-cpp-stl/MD rarazev-odur-uded/4.11.0";
  EXPECT_EQ(GetUserAgent(), expected);

  // Once per registry: a later call does not undo a newer registration.
  ScopedLogCapture log;
  RegisterLibrary("nimbus-cpp", "14.0.0");
  // Removes the override warning from the registration above, so only output from the second
  // RegisterBuiltInLibraries is checked.
  log.Clear();
  RegisterBuiltInLibraries();
  EXPECT_EQ(GetLibraryVersion("nimbus-cpp"), "14.0.0");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(UserAgentTest, DiscardingStartsAFreshRegistry) {
  RegisterLibrary("rarazev-odur-uded", "4.11.0");
  RegisterBuiltInLibraries();
  DiscardLibraryRegistry();
  EXPECT_EQ(GetUserAgent(), "");
  EXPECT_EQ(GetLibraryVersion("rarazev-odur-uded"), "");
  // The fresh registry's flag is clear, so the built-ins are registered again, but the earlier
  // non-built-in entry stays gone.
  RegisterBuiltInLibraries();
  EXPECT_EQ(GetLibraryVersion("nimbus-cpp"), "13.5.0");
  EXPECT_EQ(GetLibraryVersion("rarazev-odur-uded"), "");
}

TEST_F(UserAgentTest, OperationsWaitForTheAppMutex) {
  Semaphore done(0);
  // While the test thread holds the mutex, the registrar blocks inside RegisterLibrary; 50 ms with
  // no post is taken as a sign that it is waiting.
  g_app_mutex.Acquire();
  std::thread registrar([&] {
    RegisterLibrary("late", "1");
    done.Post();
  });
  EXPECT_FALSE(done.TimedWait(50));
  EXPECT_EQ(GetLibraryVersion("late"), "");  // recursive: same thread reads
  g_app_mutex.Release();
  // After the release the registrar has to finish; the long timeout only bounds a hang.
  EXPECT_TRUE(done.TimedWait(10000));
  registrar.join();
  EXPECT_EQ(GetUserAgent(), "late/1");
}

TEST_F(UserAgentTest, ConcurrentRegistrationsAreAllRecorded) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Adding 10 gives every index two digits (10 to 34), so byte-wise order matches numeric
        // order in the expected text.
        const std::string name = "lib-" + std::to_string(t) + "-" + std::to_string(i + 10);
        if (i % 2 == 0) {
          RegisterLibrary(name, "1");
        } else {
          RegisterLibrariesFromText(name + "/1");
        }
        // This thread has already registered at least one entry, so the text cannot be empty here.
        if (GetUserAgent().empty()) ADD_FAILURE();
        std::string sdk, version;
        GetWrappingSdkAndVersion(&sdk, &version);
      }
      // All four threads call this; the first to take the lock registers the built-ins and the
      // others return at the flag.
      RegisterBuiltInLibraries();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string expected = "lib-0-10/1";  // sorted order: thread, then index; built-ins after
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      if (t == 0 && i == 0) continue;
      expected += " lib-" + std::to_string(t) + "-" + std::to_string(i + 10) + "/1";
    }
  }
  expected +=
      " nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 "
      "nimbus-cpp-buildsrc/github_action_built nimbus-cpp-os/windows "
      "nimbus-cpp-stl/MD";
  EXPECT_EQ(GetUserAgent(), expected);
}

}  // namespace
}  // namespace nimbus
