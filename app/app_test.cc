/*
 * Tests the process-wide app registry through App::Create, lookup, deletion and DestroyAllApps,
 * along with what hangs off each app: its logger, cleanup notifier, initializers, the library
 * registry, the callback module and the heartbeat record. AppTest disables every registered
 * initializer and requires an empty registry before each test. After each test it destroys all
 * apps, resets the configuration folder and checks that no callback-module reference is left.
 * Tests that enable an initializer of their own disable it again before returning.
 * ConfigFileAppTest adds a temporary folder holding a configuration file, so that creation can
 * fill in missing options from it.
 */
#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_initializer.h"
#include "app/app_registry.h"
#include "app/heartbeat/date_provider.h"
#include "app/heartbeat/heartbeat_controller.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/callback.h"
#include "app/runtime/cleanup_notifier.h"
#include "app/runtime/log_recorder_testing.h"
#include "app/user_agent.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using heartbeat::testing::ScopedTempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogRecorder;
using ::testing::MatchesRegex;
using ::testing::Not;

// Builds options carrying the three values creation requires. An empty argument leaves that value
// unset, which WithoutRequiredOptionsNoAppIsMade relies on.
AppOptions Options(const std::string& api_key, const std::string& app_id = "1:42:windows:test",
                   const std::string& project_id = "test-project") {
  AppOptions options;
  options.set_api_key(api_key);
  options.set_app_id(app_id);
  options.set_project_id(project_id);
  return options;
}

// Keeps the order GetApps returns, so a matcher checks the order as well as the members.
std::vector<std::string> Names(const std::vector<App*>& apps) {
  std::vector<std::string> names;
  for (const App* app : apps) names.push_back(app->name());
  return names;
}

// Every test leaves the process-wide registry as it found it: empty.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records other tests registered stay registered; keep them out.
    SetAllAppInitializersEnabled(false);
    // ASSERT stops the test at once if an earlier test left an app behind, since the expectations
    // below count apps.
    ASSERT_THAT(App::GetApps(), IsEmpty());
  }
  void TearDown() override {
    // Runs before both checks below, because the callback module is only given back when the last
    // app goes.
    DestroyAllApps();
    // Resets the folder set by tests that use a temporary folder, which no longer exists once
    // their test ends.
    AppOptions::SetConfigFileDirectory("");
    EXPECT_THAT(App::GetApps(), IsEmpty());
    EXPECT_FALSE(callback::IsInitialized()) << "a callback-module reference leaked";
  }
};

TEST_F(AppTest, AppsAreListedByNameWithTheDefaultAppLast) {
  struct Case {
    std::vector<std::string> created;
    std::vector<std::string> listed;
  };
  // Each case creates the names in the first list, in that order, and expects GetApps to return
  // the second. That list is in bytewise name order with the default name moved to the end. The
  // empty case checks that an empty registry lists nothing.
  const Case cases[] = {
      {{"b", kDefaultAppName, "a"}, {"a", "b", kDefaultAppName}},
      // Byte order: upper case and '_' before lower case.
      {{"b", "_x", "B", "a"}, {"B", "_x", "a", "b"}},
      {{kDefaultAppName}, {kDefaultAppName}},
      {{}, {}},
  };
  // DestroyAllApps at the end of each case lets the next case start from an empty registry.
  for (const Case& c : cases) {
    for (const std::string& name : c.created) {
      // Each key is derived from the name, so the lookups below can tell which options each app
      // kept.
      ASSERT_NE(App::Create(Options("key-" + name), name), nullptr) << name;
    }
    EXPECT_THAT(Names(App::GetApps()), ElementsAreArray(c.listed));
    for (const std::string& name : c.created) {
      ASSERT_NE(App::GetInstance(name), nullptr);
      EXPECT_EQ(App::GetInstance(name)->name(), name);
      EXPECT_EQ(App::GetInstance(name)->options().api_key(), "key-" + name);
    }
    DestroyAllApps();
  }
}

TEST_F(AppTest, DefaultAppIsTheOneNamedSo) {
  EXPECT_EQ(App::GetInstance(), nullptr);
  EXPECT_EQ(GetDefaultApp(), nullptr);
  App* other = App::Create(Options("k"), "other");
  EXPECT_EQ(App::GetInstance(), nullptr) << "only the app named as default is the default";
  EXPECT_EQ(GetDefaultApp(), other) << "without a default app, the first by name stands in";
  // Create without a name registers the app under kDefaultAppName.
  App* first = App::Create(Options("k"));
  EXPECT_EQ(first->name(), kDefaultAppName);
  EXPECT_EQ(App::GetInstance(), first);
  EXPECT_EQ(GetDefaultApp(), first);
  EXPECT_TRUE(IsDefaultAppName(kDefaultAppName));
  EXPECT_FALSE(IsDefaultAppName("other"));
  // Only the exact default name counts; the empty name is not it.
  EXPECT_FALSE(IsDefaultAppName(""));
}

TEST_F(AppTest, CreatingAnExistingNameReturnsTheAppUnchanged) {
  AppOptions first = Options("first-key");
  first.set_database_url("https://first.example");
  App* app = App::Create(first, "a");
  ASSERT_NE(app, nullptr);

  LogRecorder log;
  // Every field differs from the first options, so any one of them reaching the app would show.
  AppOptions second = Options("second-key", "2:other", "other-project");
  second.set_database_url("https://second.example");
  EXPECT_EQ(App::Create(second, "a"), app);
  // Exactly one error line for the refused creation.
  EXPECT_EQ(log.Count(kLogLevelError, "App a already created, options will not be applied."), 1);
  EXPECT_EQ(app->options().api_key(), "first-key");
  EXPECT_EQ(app->options().app_id(), "1:42:windows:test");
  EXPECT_EQ(app->options().database_url(), "https://first.example");
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("a"));
}

TEST_F(AppTest, UnknownNameIsNotFound) {
  App::Create(Options("k"), "known");
  // Names that differ only by case or a trailing space, and the empty name, all miss, so lookup is
  // an exact match.
  for (const char* name : {"unknown", "", "Known", "known "}) {
    EXPECT_EQ(App::GetInstance(name), nullptr) << name;
    EXPECT_EQ(LoggerForAppName(name), nullptr) << name;
  }
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("known"));
}

TEST_F(AppTest, RemovingTheLastAppDiscardsTheRegistriesAndTheNextCreationRebuildsThem) {
  App* app = App::Create(Options("k"), "only");
  // Added by hand, to show below that the whole library registry, not just the built-ins, goes
  // with the last app.
  RegisterLibrary("extra-library", "2.0");
  // The built-in library entries were registered by the app's creation.
  EXPECT_EQ(GetLibraryVersion("nimbus-cpp"), "13.5.0");
  EXPECT_TRUE(callback::IsInitialized());

  // A plain delete, not DestroyAllApps, is enough to tear everything down when it removes the last
  // app.
  delete app;
  EXPECT_THAT(App::GetApps(), IsEmpty());
  EXPECT_EQ(App::GetInstance("only"), nullptr);
  EXPECT_EQ(LoggerForAppName("only"), nullptr);
  EXPECT_EQ(GetUserAgent(), "") << "the library registry went with the last app";
  EXPECT_EQ(GetLibraryVersion("extra-library"), "");
  EXPECT_FALSE(callback::IsInitialized());

  // A fresh app registers the built-ins again. The extra library is not restored, so the user
  // agent holds only built-in entries.
  App::Create(Options("k"), "next");
  EXPECT_EQ(GetUserAgent(),
            "nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
            "nimbus-cpp-os/windows nimbus-cpp-stl/MD");
}

// Callbacks still queued when the last app goes are discarded with it: deleted
// unrun, and their module references given back. While another app lives
// they stay queued.
TEST_F(AppTest, RemovingTheLastAppDiscardsTheQueuedCallbacks) {
  // Shared with the queuing thread, hence atomic. The callbacks only point into it and never own
  // it.
  struct Fate {
    std::atomic<int> runs{0};
    std::atomic<bool> deleted{false};
  };
  // Records in its Fate whether the callback module ran it or deleted it.
  class Traced : public callback::Callback {
   public:
    explicit Traced(Fate* fate) : fate_(fate) {}
    ~Traced() override { fate_->deleted = true; }
    void Run() override { fate_->runs++; }

   private:
    Fate* fate_;
  };

  App* a = App::Create(Options("k"), "a");
  App* b = App::Create(Options("k"), "b");
  // One Fate per callback. Both outlive the apps, so the destructors can still write into them.
  Fate fates[2];
  // Queued from another thread: on a thread that ever polled, adding runs at once.
  std::thread([&] {
    for (Fate& fate : fates) callback::AddCallback(new Traced(&fate));
  }).join();

  // With b still registered, deleting a leaves the module and its queue in place.
  delete a;
  EXPECT_TRUE(callback::IsInitialized());
  for (const Fate& fate : fates) EXPECT_FALSE(fate.deleted) << "discarded while an app lives";

  // Now the last app goes. Both callbacks must be deleted without running, and the module must
  // report itself uninitialized, which shows the callbacks gave their references back.
  delete b;
  EXPECT_FALSE(callback::IsInitialized()) << "the queued callbacks kept their references";
  for (const Fate& fate : fates) {
    EXPECT_TRUE(fate.deleted);
    EXPECT_EQ(fate.runs, 0);
  }
}

// The callbacks discarded with the last app are deleted with no lock of the
// app core held: a callback's destructor may wait for another thread that
// uses the app registry (a heartbeat worker reading the user agent, say).
TEST_F(AppTest, CallbacksDiscardedWithTheLastAppAreDeletedUnlocked) {
  // Filled in by the callback's destructor; the test joins the thread after deleting the app.
  struct Probe {
    std::thread thread;
    std::atomic<bool> done{false};
    bool done_in_time = false;
  };
  class WaitsForTheRegistry : public callback::Callback {
   public:
    explicit WaitsForTheRegistry(Probe* probe) : probe_(probe) {}
    // Starts a thread that goes through the registry with GetApps and polls for up to five seconds
    // for it to finish. If the destructor ran while the registry's lock was held, that thread
    // would stay blocked. done_in_time would then stay false, instead of the test hanging.
    ~WaitsForTheRegistry() override {
      Probe* probe = probe_;
      probe->thread = std::thread([probe] {
        App::GetApps();
        probe->done = true;
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!probe->done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      probe->done_in_time = probe->done;
    }
    // A discarded callback must be deleted unrun; running it fails the test.
    void Run() override { ADD_FAILURE() << "a discarded callback ran"; }

   private:
    Probe* probe_;
  };

  App* app = App::Create(Options("k"), "only");
  Probe probe;
  // Queued from a thread that never polled, as in the previous test, so the callback waits in the
  // queue.
  std::thread([&] { callback::AddCallback(new WaitsForTheRegistry(&probe)); }).join();
  delete app;
  // The thread exists only if the destructor ran while the app was being deleted.
  ASSERT_TRUE(probe.thread.joinable()) << "the callback was not discarded";
  probe.thread.join();
  EXPECT_TRUE(probe.done_in_time) << "deleted under the app registry's lock";
}

TEST_F(AppTest, RemovingOneOfSeveralAppsKeepsTheOthersAndTheLibraries) {
  App* a = App::Create(Options("k"), "a");
  App::Create(Options("k"), "b");
  RegisterLibrary("extra-library", "2.0");
  delete a;
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("b"));
  // With b left, the library registry keeps the hand-added entry and the callback module stays
  // initialized.
  EXPECT_EQ(GetLibraryVersion("extra-library"), "2.0");
  EXPECT_TRUE(callback::IsInitialized());
}

TEST_F(AppTest, DestroyingTheDefaultAppWhileOthersLive) {
  App* default_app = App::Create(Options("k"));
  App::Create(Options("k"), "b");
  App* a = App::Create(Options("k"), "a");
  delete default_app;
  EXPECT_EQ(App::GetInstance(), nullptr);
  EXPECT_EQ(App::GetInstance(kDefaultAppName), nullptr);
  // With no default app, the first app by name stands in: a, before b.
  EXPECT_EQ(GetDefaultApp(), a);
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("a", "b"));

  // The default name is free again, so a new app is made with the new options rather than the old
  // app being returned.
  App* again = App::Create(Options("new-key"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->options().api_key(), "new-key") << "a new default app, not the old one";
  // The new default app is listed last, after the other names.
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("a", "b", kDefaultAppName));
}

TEST_F(AppTest, DestroyAllAppsDestroysTheDefaultAppLast) {
  // Static, so the lambda in the initializer can reach it without a capture.
  static std::vector<std::string> destroyed;
  // Only the destroy hook is given; the create hook is null.
  static AppInitializer recorder{"app_test.destroy_order", nullptr,
                                 [](App* app) { destroyed.push_back(app->name()); }, true};
  // Enabled by name after registering, because SetUp disabled all initializers.
  RegisterAppInitializer(&recorder);
  SetAppInitializerEnabled(recorder.name, true);
  destroyed.clear();
  // Created in the order default, c, a, b. Destruction follows name order with the default last,
  // whatever the creation order.
  for (const char* name : {kDefaultAppName, "c", "a", "b"}) App::Create(Options("k"), name);
  DestroyAllApps();
  EXPECT_THAT(destroyed, ElementsAre("a", "b", "c", kDefaultAppName));
  // The static initializer stays registered, so it is disabled to keep it from recording the apps
  // of later tests.
  SetAppInitializerEnabled(recorder.name, false);
}

TEST_F(AppTest, InitializersSeeTheAppCreatedAndDestroyed) {
  static std::vector<std::string> calls;
  // The create hook checks the app is already in the registry. The destroy hook checks its logger
  // can still be found, so destroy hooks run before the app is unregistered.
  static AppInitializer recorder{
      "app_test.lifecycle",
      [](App* app) {
        // Registered by now, and its logger exists.
        calls.push_back("created " + app->name() +
                        (App::GetInstance(app->name()) == app ? " registered" : " unregistered"));
        return kInitResultSuccess;
      },
      [](App* app) {
        calls.push_back("destroyed " + app->name() +
                        (LoggerForAppName(app->name()) ? " registered" : " unregistered"));
      },
      true};
  RegisterAppInitializer(&recorder);
  SetAppInitializerEnabled(recorder.name, true);
  calls.clear();
  // Created and deleted in one statement, so both calls come from the same app's lifecycle.
  delete App::Create(Options("k"), "x");
  EXPECT_THAT(calls, ElementsAre("created x registered", "destroyed x registered"));
  SetAppInitializerEnabled(recorder.name, false);
}

// Runs when the app is removed, while its registration still stands.
void ForgetPointer(void* object) { *static_cast<App**>(object) = nullptr; }

TEST_F(AppTest, RemovalRunsTheAppsCleanupNotifier) {
  App* app = App::Create(Options("k"), "owner");
  App* pointer_into_app = app;
  // Each app owns a notifier, looked up by the app pointer.
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(app);
  ASSERT_NE(notifier, nullptr);
  // When the notifier runs, ForgetPointer nulls the local pointer through the object argument.
  notifier->RegisterObject(&pointer_into_app, ForgetPointer);
  delete app;
  EXPECT_EQ(pointer_into_app, nullptr);
  // The notifier went with its owner; the old pointer serves here only as a lookup key.
  EXPECT_EQ(CleanupNotifier::FindByOwner(app), nullptr);
}

TEST_F(AppTest, EachAppHasAVerboseLoggerBelowTheSystemLogger) {
  App::Create(Options("k"), "a");
  App::Create(Options("k"), "b");
  Logger* a = LoggerForAppName("a");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, LoggerForAppName("b"));
  // The app logger lets every level through; filtering happens at the process-wide level set
  // below.
  EXPECT_EQ(a->GetLogLevel(), kLogLevelVerbose);

  LogRecorder log;
  // At the Info level, the debug line below is dropped even though the app logger is verbose.
  SetLogLevel(kLogLevelInfo);
  a->LogDebug("below the system level");
  // The app logger formats its arguments printf-style.
  a->LogInfo("through app %s", "a");
  EXPECT_EQ(log.Count(kLogLevelDebug, "below the system level"), 0);
  EXPECT_EQ(log.Count(kLogLevelInfo, "through app a"), 1);
}

TEST_F(AppTest, CreationAndDeletionAreLoggedWithoutTheApiKey) {
  LogRecorder log;
  // A recognizable key, so that every log line can be searched for its text.
  AppOptions options = Options("AIzaSecretKey-0123456789");
  options.set_database_url("https://db.example");
  options.set_messaging_sender_id("4242");
  options.set_storage_bucket("bucket.example");
  App* app = App::Create(options, "logged");
  delete app;

  std::vector<std::string> debug_lines;
  for (const auto& message : log.messages()) {
    // Every message is checked, at any level, not only the debug lines.
    EXPECT_THAT(message.second, Not(HasSubstr("AIzaSecretKey"))) << "API key in clear text";
    if (message.first == kLogLevelDebug) debug_lines.push_back(message.second);
  }
  // The debug lines, in order: creation, semaphore check, options with the key shown as asterisks,
  // and deletion. The parenthesized suffix is matched as any eight word characters, since its
  // value differs from run to run.
  EXPECT_THAT(
      debug_lines,
      ElementsAre("Creating Nimbus App logged for Nimbus C++ SDK version 13.5.0",
                  "Validating semaphore creation.",
                  MatchesRegex("App logged added with options: api_key: \\*+, "
                               "app_id: 1:42:windows:test, database_url: https://db.example, "
                               "messaging_sender_id: 4242, storage_bucket: bucket.example, "
                               "project_id: test-project \\(0x\\w\\w\\w\\w\\w\\w\\w\\w\\)"),
                  MatchesRegex("Deleting app logged \\(0x\\w\\w\\w\\w\\w\\w\\w\\w\\)")));
}

TEST_F(AppTest, AddingANameThatIsTakenIsABrokenPrecondition) {
  App* app = App::Create(Options("k"), "taken");
  LogRecorder log;
  InitResults results;
  // Adding an app whose name is already registered returns null and logs an assert-level line that
  // quotes the failed condition. The test goes on running afterwards.
  EXPECT_EQ(AddApp(app, &results), nullptr);
  EXPECT_EQ(log.Count(kLogLevelAssert, "!existing_app"), 1);
  // The registry keeps its one entry.
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("taken"));
}

// A folder holding the configuration file of the sample Nimbus project.
class ConfigFileAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Writes the file under the name the loader looks for. Its values differ from those of
    // Options(), so a test can tell which source each option came from.
    std::ofstream(folder_.path() / "nimbus-services-desktop.json") << R"json({
      "project_info": {"project_number": "777", "nimbus_url": "https://file.example",
                       "project_id": "file-project", "storage_bucket": "file-bucket"},
      "client": [{"client_info": {"mobilesdk_app_id": "1:777:android:file",
                                  "android_client_info": {"package_name": "com.example.file"}},
                  "api_key": [{"current_key": "file-key"}]}]
    })json";
    // Pointed at the folder only after the file is written; TearDown resets it.
    AppOptions::SetConfigFileDirectory(folder_.path().string());
  }

  // Removed when the fixture is destroyed, after TearDown has already reset the configuration
  // folder.
  ScopedTempDir folder_;
};

TEST_F(ConfigFileAppTest, MissingRequiredOptionsComeFromTheConfigurationFile) {
  AppOptions partial;
  partial.set_app_id("1:42:windows:own");
  partial.set_messaging_sender_id("own-sender");
  // The API key and project ID are missing, so creation takes those two from the file and keeps
  // what was set.
  App* app = App::Create(partial, "partial");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().app_id(), "1:42:windows:own") << "set options stay";
  EXPECT_EQ(app->options().api_key(), "file-key");
  EXPECT_EQ(app->options().project_id(), "file-project");
  EXPECT_EQ(app->options().messaging_sender_id(), "own-sender");
  // The file has a URL and a package name, but neither is copied when partial options are given.
  EXPECT_EQ(app->options().database_url(), "") << "only required options are filled";
  EXPECT_EQ(app->options().package_name(), "");
}

TEST_F(ConfigFileAppTest, CreateWithoutOptionsLoadsTheWholeFileForTheDefaultApp) {
  // Without options, every option comes from the file: the sender ID from the project number, the
  // app ID from the client entry.
  App* app = App::Create();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), kDefaultAppName);
  EXPECT_EQ(app->options().api_key(), "file-key");
  EXPECT_EQ(app->options().app_id(), "1:777:android:file");
  EXPECT_EQ(app->options().project_id(), "file-project");
  EXPECT_EQ(app->options().database_url(), "https://file.example");
  EXPECT_EQ(app->options().messaging_sender_id(), "777");
  EXPECT_EQ(app->options().storage_bucket(), "file-bucket");
  EXPECT_EQ(app->options().package_name(), "com.example.file");
}

TEST_F(AppTest, WithoutRequiredOptionsNoAppIsMade) {
  ScopedTempDir empty_folder;
  // An empty folder, so no file can supply what the options lack.
  AppOptions::SetConfigFileDirectory(empty_folder.path().string());
  LogRecorder log;
  // The three attempts lack the API key, lack both options and a file, and lack the app ID; each
  // returns null.
  EXPECT_EQ(App::Create(Options("")), nullptr);
  EXPECT_EQ(App::Create(), nullptr);
  EXPECT_EQ(App::Create(Options("k", "", "p"), "named"), nullptr);
  EXPECT_EQ(log.Count(kLogLevelError,
                      "App ID, API key, and Project ID must be specified in App options."),
            2);
  EXPECT_THAT(App::GetApps(), IsEmpty());
  // Failed creations register neither the built-in libraries nor the callback module.
  EXPECT_EQ(GetLibraryVersion("nimbus-cpp"), "") << "built-ins are registered only for an app";
  EXPECT_FALSE(callback::IsInitialized());
}

TEST_F(AppTest, ConcurrentCreationsOfOneNameMakeOneApp) {
  constexpr int kThreads = 8;
  std::vector<App*> created(kThreads, nullptr);
  std::atomic<int> ready(0);
  LogRecorder log;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all have arrived, so the Create calls start
      // together.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // The key differs per thread, but only the first creation's options are kept.
      created[i] = App::Create(Options("key-" + std::to_string(i)), "contended");
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(created[0], nullptr);
  // Every thread got the same app.
  EXPECT_EQ(std::count(created.begin(), created.end(), created[0]), kThreads);
  // Each of the other seven threads logs one refusal.
  EXPECT_EQ(
      log.Count(kLogLevelError, "App contended already created, options will not be applied."),
      kThreads - 1);
  EXPECT_THAT(Names(App::GetApps()), ElementsAre("contended"));
}

TEST_F(AppTest, CreationRecordsTodaysHeartbeatUnderTheUserAgent) {
  AppOptions options = Options("k");
  // The package name and the app name, joined by a dot, name the storage read below.
  options.set_package_name("com.example.beat");
  App* app = App::Create(options, "beat");
  ASSERT_NE(app->heartbeat_controller(), nullptr);
  // The heartbeat is written by a background task; waiting lets the read below see it.
  app->heartbeat_controller()->WaitForPendingTasks();

  heartbeat::testing::RecordingLogger logger;
  heartbeat::HeartbeatRecord record;
  ASSERT_TRUE(heartbeat::HeartbeatStorage("com.example.beat.beat", logger).ReadHeartbeats(&record));
  // Today's date, formatted the way the heartbeat code formats it.
  const std::string today = heartbeat::DateProviderImpl().GetDate();
  EXPECT_EQ(record.last_logged_date, today);
  // The app still lives, so the user agent now is the one the heartbeat was recorded under.
  ASSERT_EQ(record.heartbeats.count(GetUserAgent()), 1u) << GetUserAgent();
  EXPECT_THAT(record.heartbeats.at(GetUserAgent()), ElementsAre(today));
}

// An app destroyed right after its creation: its first heartbeat either ran
// while the app stood, under the app's user agent, or not at all. It must
// never run after the app (and with the last app, the library registry) is
// gone, where the user agent reads as "".
TEST_F(AppTest, AnAppDestroyedAtOnceRecordsNoHeartbeatWithoutItsUserAgent) {
  const std::string built_in_user_agent =
      "nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
      "nimbus-cpp-os/windows nimbus-cpp-stl/MD";
  const std::string today = heartbeat::DateProviderImpl().GetDate();
  for (int i = 0; i < 10; ++i) {
    // A random suffix gives each round its own storage, so no record from an earlier round or run
    // is read.
    const std::string name =
        "gone" + std::to_string(i) + "_" + std::to_string(std::random_device()());
    // Deleted at once, racing its first heartbeat task.
    delete App::Create(Options("k"), name);
    ASSERT_EQ(GetUserAgent(), "") << "the only app took the library registry with it";

    heartbeat::testing::RecordingLogger logger;
    // With no package name set, the storage name is a dot followed by the app name.
    heartbeat::HeartbeatStorage storage("." + name, logger);
    heartbeat::HeartbeatRecord record;
    ASSERT_TRUE(storage.ReadHeartbeats(&record)) << name;
    // An entry under the empty agent would mean the heartbeat ran after the library registry was
    // gone.
    EXPECT_EQ(record.heartbeats.count(""), 0u) << name << ": " << ::testing::PrintToString(record);
    // Any entry that was written must carry the built-in user agent and today's date.
    for (const auto& agent_dates : record.heartbeats) {
      EXPECT_EQ(agent_dates.first, built_in_user_agent) << name;
      EXPECT_THAT(agent_dates.second, ElementsAre(today)) << name;
    }
    // Removes the round's storage file, so files do not pile up in the data folder.
    std::filesystem::remove(std::filesystem::path(storage.filename()));
  }
}

}  // namespace
}  // namespace nimbus
