// Points the application-data folder of a test binary at a temporary folder
// (natively, through XDG_DATA_HOME), so that no test touches the real user's
// files. A test binary registers it once, from a *_posix_test.cc file:
//   RegisterAppDataSandbox();
// On Windows the tests run in a Wine prefix private to the build.
#ifndef APP_HEARTBEAT_APP_DATA_SANDBOX_TESTING_H_
#define APP_HEARTBEAT_APP_DATA_SANDBOX_TESTING_H_

#include <stdlib.h>

#include <memory>

#include "app/heartbeat/heartbeat_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace testing {

class AppDataSandbox : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.reset(new ScopedTempDir());
    setenv("XDG_DATA_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<ScopedTempDir> folder_;
};

// For a namespace-scope initializer; gtest owns the environment.
inline ::testing::Environment* RegisterAppDataSandbox() {
  return ::testing::AddGlobalTestEnvironment(new AppDataSandbox);
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_APP_DATA_SANDBOX_TESTING_H_
