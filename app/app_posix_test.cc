#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_initializer.h"
#include "app/app_registry.h"
#include "app/heartbeat/fifo_posix_testing.h"
#include "app/heartbeat/heartbeat_controller.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/log_recorder_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Points XDG_DATA_HOME somewhere else for the test's duration.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& folder) {
    const char* old = getenv("XDG_DATA_HOME");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;
  ~ScopedDataHome() {
    if (had_old_) {
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// With no usable storage every heartbeat task logs an error through the
// app's logger. An app destroyed right after its creation must not let its
// first task run once the app's logger is gone: each storage error comes
// before the app's deletion line (and AddressSanitizer sees no freed logger
// in use).
TEST(AppPosixTest, HeartbeatErrorsOfADestroyedAppStopWithTheApp) {
  SetAllAppInitializersEnabled(false);
  ASSERT_THAT(App::GetApps(), IsEmpty());
  heartbeat::testing::ScopedTempDir folder;
  heartbeat::testing::WriteAll(folder.path() / "not-a-folder", "a file in the way");
  ScopedDataHome data_home((folder.path() / "not-a-folder").string());

  for (int i = 0; i < 10; ++i) {
    const std::string name = "failing" + std::to_string(i);
    testing::LogRecorder log;
    AppOptions options;
    options.set_api_key("k");
    options.set_app_id("1:42:windows:test");
    options.set_project_id("test-project");
    App* app = App::Create(options, name);
    ASSERT_NE(app, nullptr);
    delete app;

    bool deleted = false;
    for (const auto& message : log.messages()) {
      if (message.second.rfind("Deleting app " + name + " ", 0) == 0) deleted = true;
      if (deleted) {
        EXPECT_THAT(message.second, ::testing::Not(HasSubstr("Unable to open")))
            << name << ": a heartbeat task ran after its app was deleted";
      }
    }
    EXPECT_TRUE(deleted) << name;
  }
  EXPECT_THAT(App::GetApps(), IsEmpty());
}

// A FIFO where the app's heartbeat file belongs: creating the app (which
// holds g_app_mutex meanwhile) does not wait for a writer at the FIFO's
// other end, and the app works without a heartbeat.
TEST(AppPosixTest, AFifoAtTheHeartbeatPathDoesNotHoldUpCreation) {
  SetAllAppInitializersEnabled(false);
  ASSERT_THAT(App::GetApps(), IsEmpty());
  heartbeat::testing::ScopedTempDir folder;
  ScopedDataHome data_home(folder.path().string());
  std::filesystem::create_directories(folder.path() / "nimbus-heartbeat");
  const std::string fifo_path = (folder.path() / "nimbus-heartbeat" / "heartbeats-fifo").string();
  heartbeat::testing::ScopedFifo fifo(fifo_path);
  ASSERT_TRUE(fifo.made());

  testing::LogRecorder log;
  App* app = nullptr;
  EXPECT_TRUE(heartbeat::testing::FinishesWithoutBlockingOn(fifo_path, [&] {
    AppOptions options;
    options.set_api_key("k");
    options.set_app_id("1:42:windows:test");
    options.set_project_id("test-project");
    app = App::Create(options, "fifo");
    if (app != nullptr) app->heartbeat_controller()->WaitForPendingTasks();
  }));
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(App::GetInstance("fifo"), app);
  EXPECT_EQ(log.Count(kLogLevelError, "Unable to open '" + fifo_path + "'."), 1);
  EXPECT_EQ(log.Count(kLogLevelError, "Unable to open '" + fifo_path + "' for reading."), 1);
  EXPECT_TRUE(fifo.present());
  delete app;
  EXPECT_THAT(App::GetApps(), IsEmpty());
}

}  // namespace
}  // namespace nimbus
