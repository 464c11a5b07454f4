/*
 * Tests LatticeEngine against a fake embedding that records each C call and engine creation,
 * counts live engines, and lets a test fail creation or fire the pending next-frame callback. Each
 * test starts from a reset fake and must end with no live engine.
 */
#include "client_wrapper/lattice_engine.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/fake/fake_embedding.h"

namespace lattice {
namespace {

using lattice_fake::CallIndex;
using lattice_fake::Knobs;
using lattice_fake::Record;

class LatticeEngineTest : public testing::Test {
 protected:
  void SetUp() override { lattice_fake::Reset(); }
  // A test that releases an engine has to destroy it itself, or this check fails.
  void TearDown() override { EXPECT_EQ(Record().live_engines, 0); }
};

TEST_F(LatticeEngineTest, PassesTheProjectToTheEngine) {
  ProjectDescription project(L"data");
  project.set_entrypoint_arguments({"a", "b c"});
  LatticeEngine engine(project);
  ASSERT_TRUE(engine.is_running());
  ASSERT_EQ(Record().engine_creations.size(), 1u);
  const lattice_fake::EngineCreation& created = Record().engine_creations[0];
  // The three paths are the data directory joined with fixed file names.
  EXPECT_EQ(created.assets_path, L"data\\lattice_assets");
  EXPECT_EQ(created.icu_data_path, L"data\\icudtl.dat");
  EXPECT_EQ(created.aot_library_path, L"data\\app.so");
  // With nothing set, the entry point is empty and the three settings are zero.
  EXPECT_EQ(created.entrypoint, "");
  EXPECT_EQ(created.argc, 2);
  EXPECT_FALSE(created.argv_is_null);
  EXPECT_THAT(created.arguments, testing::ElementsAre("a", "b c"));
  EXPECT_EQ(created.settings, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_NE(engine.GetMessenger(), nullptr);
}

TEST_F(LatticeEngineTest, NoArgumentsGiveCountZeroAndNullArray) {
  LatticeEngine engine(ProjectDescription(L"data"));
  ASSERT_EQ(Record().engine_creations.size(), 1u);
  EXPECT_EQ(Record().engine_creations[0].argc, 0);
  // Zero arguments give a null array rather than the data pointer of an empty vector.
  EXPECT_TRUE(Record().engine_creations[0].argv_is_null);
}

TEST_F(LatticeEngineTest, DestroysTheEngineItOwnsButNotOneItReleased) {
  LatticeDesktopEngineRef released = nullptr;
  {
    LatticeEngine owner(ProjectDescription(L"data"));
    LatticeEngine giver(ProjectDescription(L"data"));
    released = giver.ReleaseOwnership();
    ASSERT_NE(released, nullptr);
  }
  // Only the owner's engine went; the released one is the new owner's job.
  EXPECT_EQ(Record().live_engines, 1);
  // Destroying it by hand brings the live count to zero for TearDown.
  LatticeDesktopEngineDestroy(released);
}

TEST_F(LatticeEngineTest, FailedCreationHasNoMessengerAndRefusesRegistrars) {
  // Makes the fake's create call return null, so the engine stays not running.
  Knobs().fail_engine_create = true;
  LatticeEngine engine(ProjectDescription(L"data"));
  EXPECT_FALSE(engine.is_running());
  EXPECT_EQ(engine.GetMessenger(), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.GetPluginRegistrar("UrlLauncherWindows"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");
  // -1 means the fake recorded no such call, so the wrapper refused before reaching the C
  // interface.
  EXPECT_EQ(CallIndex("EngineGetPluginRegistrar UrlLauncherWindows"), -1);
}

TEST_F(LatticeEngineTest, GetsRegistrarsByName) {
  LatticeEngine engine(ProjectDescription(L"data"));
  LatticeDesktopPluginRegistrarRef first = engine.GetPluginRegistrar("AppLinksPluginCApi");
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, lattice_fake::RegistrarNamed("AppLinksPluginCApi"));
  // A different name yields a different registrar.
  EXPECT_NE(engine.GetPluginRegistrar("UrlLauncherWindows"), first);
}

TEST_F(LatticeEngineTest, ReloadsSystemFonts) {
  LatticeEngine engine(ProjectDescription(L"data"));
  engine.ReloadSystemFonts();
  EXPECT_NE(CallIndex("EngineReloadSystemFonts"), -1);
}

TEST_F(LatticeEngineTest, NextFrameCallableRunsOnce) {
  LatticeEngine engine(ProjectDescription(L"data"));
  int runs = 0;
  engine.SetNextFrameCallback([&] { ++runs; });
  // FireNextFrame reports whether a callback was registered on the fake side.
  EXPECT_TRUE(lattice_fake::FireNextFrame());
  EXPECT_EQ(runs, 1);
  // A second frame finds nothing pending on either side.
  EXPECT_FALSE(lattice_fake::FireNextFrame());
  EXPECT_EQ(runs, 1);
}

TEST_F(LatticeEngineTest, LaterCallableReplacesPendingOne) {
  LatticeEngine engine(ProjectDescription(L"data"));
  std::vector<int> runs;
  engine.SetNextFrameCallback([&] { runs.push_back(1); });
  engine.SetNextFrameCallback([&] { runs.push_back(2); });
  lattice_fake::FireNextFrame();
  // The second call replaced the first callable before any frame, so only 2 is recorded.
  EXPECT_THAT(runs, testing::ElementsAre(2));
}

TEST_F(LatticeEngineTest, CallableMaySetTheNextOne) {
  LatticeEngine engine(ProjectDescription(L"data"));
  std::vector<int> runs;
  engine.SetNextFrameCallback([&] {
    runs.push_back(1);
    // This works because OnNextFrame takes the running callable out first, so this call stores and
    // registers a new one instead of overwriting the one that is running.
    engine.SetNextFrameCallback([&] { runs.push_back(2); });
  });
  lattice_fake::FireNextFrame();
  lattice_fake::FireNextFrame();
  EXPECT_THAT(runs, testing::ElementsAre(1, 2));
}

// The engine calls the frame callback from C: a failure of the callable is
// reported in one line and goes no further.
TEST_F(LatticeEngineTest, CallableFailureStaysInsideTheFrameCallback) {
  LatticeEngine engine(ProjectDescription(L"data"));
  engine.SetNextFrameCallback([] { throw std::runtime_error("no window"); });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(lattice_fake::FireNextFrame());
  const std::string errors = testing::internal::GetCapturedStderr();
  // RunGuarded catches the exception and reports it as exactly one line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_THAT(errors, testing::HasSubstr("no window"));
  // Later frames still work.
  int runs = 0;
  engine.SetNextFrameCallback([&] { ++runs; });
  lattice_fake::FireNextFrame();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace lattice
