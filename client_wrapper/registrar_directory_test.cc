/*
 * Drives the registrar directory against the fake embedding. In the fake, Record and CallIndex
 * expose the calls made and Knobs change its answers. Each test starts from a reset fake and a
 * fresh engine. ProbePlugin logs its own destruction, so tests can see when a wrapper and its
 * plugins go and that the messenger is still usable then.
 */
#include "client_wrapper/registrar_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/fake/fake_embedding.h"

namespace lattice {
namespace {

using lattice_fake::CallIndex;
using lattice_fake::Knobs;
using lattice_fake::Record;

// Records its destruction and, while going, still uses its registrar's
// messenger (which must therefore outlive it).
class ProbePlugin : public Plugin {
 public:
  ProbePlugin(PluginRegistrar* registrar, std::vector<std::string>* log)
      : registrar_(registrar), log_(log) {}
  ~ProbePlugin() override {
    // Uses the messenger during destruction, which relies on plugins being destroyed before it.
    registrar_->GetMessenger()->SetHandler("probe", nullptr);
    log_->push_back("plugin destroyed");
  }

 private:
  PluginRegistrar* registrar_;
  std::vector<std::string>* log_;
};

class RegistrarDirectoryTest : public testing::Test {
 protected:
  static LatticeDesktopEngineRef NewEngine() {
    // Resets the fake before each test's engine is created.
    lattice_fake::Reset();
    LatticeDesktopEngineProperties properties{};
    return LatticeDesktopEngineCreate(&properties);
  }
  void TearDown() override {
    // Tests that destroy the engine themselves, or hand it to a controller, set engine_ to null to
    // skip this.
    if (engine_ != nullptr) {
      LatticeDesktopEngineDestroy(engine_);
    }
  }

  // Outlives the engine: plugins left at the end go in TearDown.
  std::vector<std::string> log_;
  // Built when the fixture is constructed, after log_, because members initialise in declaration
  // order.
  LatticeDesktopEngineRef engine_ = NewEngine();
};

TEST_F(RegistrarDirectoryTest, OneWrapperPerHandleAndHandlerSetEachTime) {
  LatticeDesktopPluginRegistrarRef handle =
      LatticeDesktopEngineGetPluginRegistrar(engine_, "NimbusCorePluginCApi");
  PluginRegistrarWindows* first = WrapperFor(handle);
  PluginRegistrarWindows* second = WrapperFor(handle);
  EXPECT_EQ(first, second);
  // WrapperFor sets the destruction handler on every call, even when it returns the existing
  // wrapper, so two calls leave two records.
  EXPECT_EQ(std::count(Record().calls.begin(), Record().calls.end(),
                       "PluginRegistrarSetDestructionHandler NimbusCorePluginCApi"),
            2);
  // A registrar fetched for another name gets its own wrapper.
  EXPECT_NE(WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine_, "Other")), first);
}

TEST_F(RegistrarDirectoryTest, BuildsMessengerThenTexturesThenView) {
  WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine_, "P"));
  // Positions in the fake's call record; -1 means the call never happened, which the assert rules
  // out for the messenger.
  const int messenger = CallIndex("PluginRegistrarGetMessenger P");
  const int textures = CallIndex("RegistrarGetTextureRegistrar P");
  const int view = CallIndex("PluginRegistrarGetView P");
  ASSERT_NE(messenger, -1);
  EXPECT_LT(messenger, textures);
  EXPECT_LT(textures, view);
}

TEST_F(RegistrarDirectoryTest, EngineShutdownDestroysWrapperAndItsPlugins) {
  LatticeDesktopPluginRegistrarRef handle = LatticeDesktopEngineGetPluginRegistrar(engine_, "P");
  PluginRegistrarWindows* wrapper = WrapperFor(handle);
  wrapper->AddPlugin(std::make_unique<ProbePlugin>(wrapper, &log_));
  wrapper->AddPlugin(std::make_unique<ProbePlugin>(wrapper, &log_));

  // Engine destruction must reach the handler set by WrapperFor, destroying the wrapper and both
  // its plugins.
  LatticeDesktopEngineDestroy(engine_);
  // Cleared so TearDown does not destroy the engine again.
  engine_ = nullptr;
  EXPECT_THAT(log_, testing::ElementsAre("plugin destroyed", "plugin destroyed"));
}

TEST_F(RegistrarDirectoryTest, ForgettingAnUnknownHandleChangesNothing) {
  PluginRegistrarWindows* wrapper = WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine_, "P"));
  wrapper->AddPlugin(std::make_unique<ProbePlugin>(wrapper, &log_));
  LatticeDesktopPluginRegistrarRef unknown = LatticeDesktopEngineGetPluginRegistrar(engine_, "Q");
  // Q never got a wrapper, so this must leave P's wrapper and plugin untouched.
  ForgetRegistrar(unknown);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine_, "P")), wrapper);
}

TEST_F(RegistrarDirectoryTest, ForgottenHandleGetsAFreshWrapper) {
  LatticeDesktopPluginRegistrarRef handle = LatticeDesktopEngineGetPluginRegistrar(engine_, "P");
  PluginRegistrarWindows* wrapper = WrapperFor(handle);
  wrapper->AddPlugin(std::make_unique<ProbePlugin>(wrapper, &log_));
  // Removes P's wrapper, destroying its plugin at once.
  ForgetRegistrar(handle);
  EXPECT_THAT(log_, testing::ElementsAre("plugin destroyed"));
  // The next request builds a new wrapper with its own messenger.
  EXPECT_NE(WrapperFor(handle)->GetMessenger(), nullptr);
}

TEST_F(RegistrarDirectoryTest, ViewIsAbsentWhenTheRegistrarHasNone) {
  // Makes the fake report no view for registrars.
  Knobs().registrars_without_view = true;
  EXPECT_EQ(WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine_, "Headless"))->GetView(),
            nullptr);
}

TEST_F(RegistrarDirectoryTest, ViewIsPresentWhenAControllerRunsTheEngine) {
  LatticeDesktopEngineRef engine = engine_;
  engine_ = nullptr;  // the controller owns it from here
  LatticeDesktopViewControllerRef controller = LatticeDesktopViewControllerCreate(8, 8, engine);
  PluginRegistrarWindows* wrapper =
      WrapperFor(LatticeDesktopEngineGetPluginRegistrar(engine, "Windowed"));
  ASSERT_NE(wrapper->GetView(), nullptr);
  // The wrapper's view object wraps the same handle the controller reports.
  EXPECT_EQ(wrapper->GetView()->view(), LatticeDesktopViewControllerGetView(controller));
  LatticeDesktopViewControllerDestroy(controller);
}

}  // namespace
}  // namespace lattice
