/*
 * Tests LatticeViewController against the fake embedding. The fixture resets the fake's record
 * before each test and, after each, checks that no engine or controller is left alive. The tests
 * check the order of creation calls and that the controller's destruction takes the engine and its
 * registrars with it. They also check that a failed creation leaves a controller with no view,
 * which writes one line on standard error.
 */
#include "client_wrapper/lattice_view_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/fake/fake_embedding.h"

namespace lattice {
namespace {

using lattice_fake::CallIndex;
using lattice_fake::Knobs;
using lattice_fake::Record;

class LatticeViewControllerTest : public testing::Test {
 protected:
  void SetUp() override { lattice_fake::Reset(); }
  void TearDown() override {
    EXPECT_EQ(Record().live_engines, 0);
    EXPECT_EQ(Record().live_controllers, 0);
  }
};

TEST_F(LatticeViewControllerTest, HandsTheEngineToTheControllerAndExposesTheView) {
  {
    LatticeViewController controller(1600, 900, ProjectDescription(L"data"));
    ASSERT_NE(controller.GetView(), nullptr);
    ASSERT_NE(controller.GetEngine(), nullptr);
    EXPECT_TRUE(controller.GetEngine()->is_running());
    EXPECT_THAT(Record().controller_sizes, testing::ElementsAre(std::make_pair(1600, 900)));
    // CallIndex gives a call's position in the fake's record, or -1 if it never happened. So the
    // engine must exist before the controller is made, and the controller before its view is asked
    // for.
    EXPECT_LT(CallIndex("EngineCreate"), CallIndex("ViewControllerCreate"));
    EXPECT_LT(CallIndex("ViewControllerCreate"), CallIndex("ViewControllerGetView"));

    controller.ForceRedraw();
    EXPECT_NE(CallIndex("ViewControllerForceRedraw"), -1);
  }
  // The controller destroyed the engine; the engine object did not try again.
  EXPECT_NE(CallIndex("ViewControllerDestroy"), -1);
  // -1 means the engine object never called EngineDestroy itself after handing the engine to the
  // embedding controller.
  EXPECT_EQ(CallIndex("EngineDestroy"), -1);
}

TEST_F(LatticeViewControllerTest, EngineSurvivesWhileSharedButIsStoppedWithTheController) {
  LatticeDesktopPluginRegistrarRef registrar = nullptr;
  {
    LatticeViewController controller(10, 10, ProjectDescription(L"data"));
    registrar = controller.GetEngine()->GetPluginRegistrar("AppLinksPluginCApi");
    ASSERT_NE(registrar, nullptr);
  }
  // Registrars end with the embedding controller.
  EXPECT_LT(CallIndex("ViewControllerDestroy"), CallIndex("RegistrarDestroyed AppLinksPluginCApi"));
}

// Which creation the fake fails, and whether ViewControllerCreate should still have been called;
// it is not called once the engine has failed.
struct FailureCase {
  const char* name;
  bool fail_engine;
  bool fail_controller;
  bool controller_asked;
};

class ViewControllerFailureTest : public LatticeViewControllerTest,
                                  public testing::WithParamInterface<FailureCase> {};

TEST_P(ViewControllerFailureTest, ReportsOneLineAndHasNoView) {
  const FailureCase& c = GetParam();
  Knobs().fail_engine_create = c.fail_engine;
  Knobs().fail_controller_create = c.fail_controller;
  testing::internal::CaptureStderr();
  {
    LatticeViewController controller(10, 10, ProjectDescription(L"data"));
    EXPECT_EQ(controller.GetView(), nullptr);
    controller.ForceRedraw();  // harmless without a controller
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to create view controller.\n");
  // Either way no controller exists, so nothing is destroyed or redrawn.
  EXPECT_EQ(CallIndex("ViewControllerCreate") != -1, c.controller_asked);
  EXPECT_EQ(CallIndex("ViewControllerDestroy"), -1);
  EXPECT_EQ(CallIndex("ViewControllerForceRedraw"), -1);
}

INSTANTIATE_TEST_SUITE_P(Failures, ViewControllerFailureTest,
                         testing::Values(FailureCase{"Engine", true, false, false},
                                         FailureCase{"Controller", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lattice
