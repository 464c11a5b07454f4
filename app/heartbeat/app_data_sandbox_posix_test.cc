// Points the application-data folder of this test binary at a temporary
// folder, so that no test touches the real user's files. (On Windows the
// tests run in a Wine prefix private to the build.)
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/heartbeat/heartbeat_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

class AppDataSandbox : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.reset(new testing::ScopedTempDir());
    setenv("XDG_DATA_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<testing::ScopedTempDir> folder_;
};

::testing::Environment* const kSandbox =
    ::testing::AddGlobalTestEnvironment(new AppDataSandbox);

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
