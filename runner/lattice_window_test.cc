/*
 * Tests LatticeWindow against the fake embedding. Each test starts from a reset fake, builds a
 * host window through CreateHostWindow, then checks what the fake saw. Record() holds the ordered
 * call list, the sizes, the top-level messages and the live controller and engine counts. Knobs()
 * makes the fake fail engine creation, or consume one chosen message with a chosen result.
 * TearDown destroys the window first, so every test also checks that no controller or engine
 * outlives it.
 */
#include "runner/lattice_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_wrapper/registrar_directory.h"
#include "client_wrapper/standard_message_codec.h"
#include "embedding/fake/fake_embedding.h"
#include "embedding/fake/fake_messenger.h"
#include "runner/bench_echo_channel.h"
#include "runner/recording_window_calls.h"

namespace {

using lattice_fake::CallIndex;
using lattice_fake::Knobs;
using lattice_fake::Record;
using testing::ElementsAre;

// Records into the fake's call list when its registrar destroys it.
class ProbePlugin : public lattice::Plugin {
 public:
  // The test that pumps the close checks where this line falls between the registrars' own
  // destruction records.
  ~ProbePlugin() override { Record().calls.push_back("plugin destroyed"); }
};

// Keeps, in call order, the text after the prefix of each registrar request. rfind(prefix, 0) == 0
// is a starts-with test, so "EngineGetPluginRegistrar UrlLauncherWindows" yields
// "UrlLauncherWindows".
std::vector<std::string> RegistrarRequests() {
  const std::string prefix = "EngineGetPluginRegistrar ";
  std::vector<std::string> names;
  for (const std::string& call : Record().calls) {
    if (call.rfind(prefix, 0) == 0) {
      names.push_back(call.substr(prefix.size()));
    }
  }
  return names;
}

// Reads at most 63 characters plus the terminator. The zeroed buffer makes a failed read come back
// as an empty string.
std::wstring WindowText(HWND window) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

class LatticeWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    lattice_fake::Reset();
    MSG message;
    // Drops messages left on this thread, such as a quit message from an earlier test's close.
    // Otherwise a later GetMessageW loop could end before its own messages are handled.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override {
    // Reset comes before the checks so the window's destructor has released its controller and
    // engine by the time they are counted.
    window_.reset();
    EXPECT_EQ(Record().live_controllers, 0);
    EXPECT_EQ(Record().live_engines, 0);
  }

  void CreateHostWindow(std::vector<std::string> arguments = {}) {
    lattice::ProjectDescription project(L"data");
    project.set_entrypoint_arguments(std::move(arguments));
    window_ = std::make_unique<LatticeWindow>(project);
    // An ASSERT inside a void helper only returns from the helper. The calling test then goes on
    // with the window it holds.
    ASSERT_TRUE(window_->Create(L"orvanta", {10, 10}, {640, 480}));
  }

  // The view's child window, as the fake handed it out.
  HWND ViewWindow() { return GetWindow(window_->GetHandle(), GW_CHILD); }

  // Declared before window_, so it is destroyed after the window and still sees the calls made
  // during the window's destruction.
  RecordingWindowCalls calls_;
  std::unique_ptr<LatticeWindow> window_;
};

TEST_F(LatticeWindowTest, CreatesTheControllerAtClientSizeAndRegistersNinePluginsInOrder) {
  CreateHostWindow();
  const RECT client = window_->ClientArea();
  // Exactly one controller was made, and its width and height are those of the client area, not
  // the outer window.
  EXPECT_THAT(Record().controller_sizes,
              ElementsAre(std::make_pair(static_cast<int>(client.right - client.left),
                                         static_cast<int>(client.bottom - client.top))));
  EXPECT_THAT(RegistrarRequests(),
              ElementsAre("AppLinksPluginCApi", "ConnectivityPlusWindowsPlugin",
                          "FileSelectorWindows", "NimbusCorePluginCApi",
                          "MediaKitLibsWindowsAudioPluginCApi", "PermissionHandlerWindowsPlugin",
                          "SentryLatticePlugin", "SharePlusWindowsPluginCApi",
                          "UrlLauncherWindows"));
  // Plugins first, then the view goes in, then the first frame is asked for.
  const int last_registrar = CallIndex("EngineGetPluginRegistrar UrlLauncherWindows");
  const int view = CallIndex("ViewGetHWND");
  const int frame_callback = CallIndex("EngineSetNextFrameCallback");
  const int redraw = CallIndex("ViewControllerForceRedraw");
  // CallIndex gives the position in the call list, so these comparisons fix the order of creation
  // steps.
  EXPECT_LT(CallIndex("ViewControllerCreate"), last_registrar);
  EXPECT_LT(last_registrar, view);
  EXPECT_LT(view, frame_callback);
  EXPECT_LT(frame_callback, redraw);
}

TEST_F(LatticeWindowTest, ViewBecomesTheContentWindow) {
  CreateHostWindow();
  HWND view = ViewWindow();
  ASSERT_NE(view, nullptr);
  RECT view_rect{};
  GetClientRect(view, &view_rect);
  const RECT client = window_->ClientArea();
  // GetClientRect always puts left and top at 0, so right and bottom are the width and height.
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);
}

TEST_F(LatticeWindowTest, HiddenUntilTheFirstFrameThenShownNormally) {
  CreateHostWindow();
  HWND handle = window_->GetHandle();
  EXPECT_FALSE(IsWindowVisible(handle));
  // FireNextFrame runs the frame callback the window registered. It returns false when none was
  // set, as the failed-creation test relies on.
  ASSERT_TRUE(lattice_fake::FireNextFrame());
  EXPECT_TRUE(IsWindowVisible(handle));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(handle, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
}

TEST_F(LatticeWindowTest, TheBenchEchoChannelAnswersOnlyInTheChannelBenchmarkWithASize) {
  const std::vector<uint8_t> message = *lattice::StandardMessageCodec::ForSerializer().Encode(
      lattice::EncodableValue(std::vector<uint8_t>{9, 8, 7}));
  struct Case {
    std::vector<std::string> arguments;
    bool answered;
  };
  // Only the third case, with both the benchmark flag and a byte count, installs the echo handler.
  const Case cases[] = {
      {{}, false},
      {{"--bench-channel", "20"}, false},
      {{"--bench-channel", "20", "--bytes", "3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // SetUp ran once for the whole loop, so each case resets the fake itself.
    lattice_fake::Reset();
    CreateHostWindow(c.arguments);
    auto* messenger = lattice_fake::FakeMessenger::FromRef(lattice_fake::EngineMessenger());
    ASSERT_NE(messenger, nullptr);
    // A non-null result from Deliver is taken to mean that a handler took the message on that
    // channel.
    const bool handled = messenger->Deliver(kBenchEchoChannel, message) != nullptr;
    EXPECT_EQ(handled, c.answered);
    if (c.answered) {
      ASSERT_EQ(messenger->responses().size(), 1u);
      // The echo answers with the very bytes it received, here the encoded list {9, 8, 7}.
      EXPECT_EQ(messenger->responses()[0].data, message);
    }
    // The window is destroyed before the next case resets the fake, so its controller and engine
    // are released against the record that counted them.
    window_.reset();
  }
}

TEST_F(LatticeWindowTest, FailedEngineFailsCreationWithoutPluginsOrShowing) {
  // With this knob the controller never comes into being, so no registrar, frame callback or
  // showing may follow.
  Knobs().fail_engine_create = true;
  window_ = std::make_unique<LatticeWindow>(lattice::ProjectDescription(L"data"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window_->Create(L"orvanta", {10, 10}, {640, 480}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to create view controller.\n");
  EXPECT_TRUE(RegistrarRequests().empty());
  // -1 from CallIndex means the call never happened.
  EXPECT_EQ(CallIndex("EngineSetNextFrameCallback"), -1);
  EXPECT_FALSE(lattice_fake::FireNextFrame());
}

TEST_F(LatticeWindowTest, EveryMessageGoesToTheEngineFirst) {
  CreateHostWindow();
  // Clears the messages seen during creation, so only the one sent below remains.
  Record().top_level_messages.clear();
  SendMessageW(window_->GetHandle(), WM_APP + 3, 0, 0);
  EXPECT_THAT(Record().top_level_messages, ElementsAre(WM_APP + 3));
  EXPECT_TRUE(RecordingWindowCalls::DefWindowProcSaw(WM_APP + 3));
}

struct ConsumeCase {
  const char* name;
  bool consumed;
};

class ConsumedMessageTest : public LatticeWindowTest,
                            public testing::WithParamInterface<ConsumeCase> {};

TEST_P(ConsumedMessageTest, ConsumedMessageNeverReachesTheDefaultHandling) {
  CreateHostWindow();
  if (GetParam().consumed) {
    // The fake engine then claims WM_SETTEXT and returns 4321, so the window procedure must return
    // that and skip DefWindowProcW.
    Knobs().consumed_message = WM_SETTEXT;
    Knobs().consumed_result = 4321;
  }
  RecordingWindowCalls::def_window_proc_calls().clear();
  const LRESULT result = SendMessageW(window_->GetHandle(), WM_SETTEXT, 0,
                                      reinterpret_cast<LPARAM>(L"changed"));
  if (GetParam().consumed) {
    EXPECT_EQ(result, 4321);
    // The title stays as created because the default handling, which would store the new text,
    // never ran.
    EXPECT_EQ(WindowText(window_->GetHandle()), L"orvanta");
    EXPECT_FALSE(RecordingWindowCalls::DefWindowProcSaw(WM_SETTEXT));
  } else {
    EXPECT_EQ(WindowText(window_->GetHandle()), L"changed");
    EXPECT_TRUE(RecordingWindowCalls::DefWindowProcSaw(WM_SETTEXT));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, ConsumedMessageTest,
                         testing::Values(ConsumeCase{"Consumed", true},
                                         ConsumeCase{"PassedOn", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LatticeWindowTest, ConsumedCloseKeepsTheWindow) {
  CreateHostWindow();
  Knobs().consumed_message = WM_CLOSE;
  SendMessageW(window_->GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window_->GetHandle()));
  // A consumed WM_CLOSE must not start the destruction that would tear down the controller.
  EXPECT_EQ(CallIndex("ViewControllerDestroy"), -1);
}

TEST_F(LatticeWindowTest, FontChangeReloadsFontsAndReachesTheDefaultHandling) {
  CreateHostWindow();
  // The window answers 0 after asking the engine to reload fonts, and still passes the message on.
  EXPECT_EQ(SendMessageW(window_->GetHandle(), WM_FONTCHANGE, 0, 0), 0);
  EXPECT_NE(CallIndex("EngineReloadSystemFonts"), -1);
  EXPECT_TRUE(RecordingWindowCalls::DefWindowProcSaw(WM_FONTCHANGE));
}

TEST_F(LatticeWindowTest, ConsumedFontChangeReloadsNothing) {
  CreateHostWindow();
  Knobs().consumed_message = WM_FONTCHANGE;
  SendMessageW(window_->GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(CallIndex("EngineReloadSystemFonts"), -1);
  EXPECT_FALSE(RecordingWindowCalls::DefWindowProcSaw(WM_FONTCHANGE));
}

TEST_F(LatticeWindowTest, DestroyingTheObjectWithItsWindowOpenStopsTheEngineSafely) {
  CreateHostWindow();
  // The first frame is fired so the window is shown and fully started before the object is dropped
  // with its window open.
  ASSERT_TRUE(lattice_fake::FireNextFrame());
  HWND handle = window_->GetHandle();
  window_.reset();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_NE(CallIndex("ViewControllerDestroy"), -1);
  // Destroying the view notifies the top-level window while it still exists.
  EXPECT_EQ(CallIndex("HandleTopLevelWindowProc on a destroyed controller"), -1);
}

TEST_F(LatticeWindowTest, ClosingDestroysControllerRegistrarsAndPluginsBeforeTheLoopEnds) {
  CreateHostWindow();
  // Closing then ends the message loop below, which is what lets the loop finish.
  window_->SetQuitWhenClosed(true);
  // A probe plugin owned by the bridge's registrar records when that registrar drops it.
  lattice::WrapperFor(lattice_fake::RegistrarNamed("NimbusCorePluginCApi"))
      ->AddPlugin(std::make_unique<ProbePlugin>());
  // Posted rather than sent, so the close is handled inside the loop whose end is recorded.
  PostMessageW(window_->GetHandle(), WM_CLOSE, 0, 0);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  Record().calls.push_back("loop ended");

  EXPECT_EQ(Record().live_controllers, 0);
  EXPECT_EQ(window_->GetHandle(), nullptr);
  // The engine saw the destruction before the controller went.
  EXPECT_THAT(Record().top_level_messages, testing::Contains(WM_DESTROY));
  const int destroyed = CallIndex("ViewControllerDestroy");
  const int first_registrar = CallIndex("RegistrarDestroyed AppLinksPluginCApi");
  const int bridge = CallIndex("RegistrarDestroyed NimbusCorePluginCApi");
  const int plugin = CallIndex("plugin destroyed");
  const int last_registrar = CallIndex("RegistrarDestroyed UrlLauncherWindows");
  ASSERT_NE(destroyed, -1);
  EXPECT_LT(destroyed, first_registrar);
  EXPECT_LT(first_registrar, bridge);
  EXPECT_LT(bridge, plugin);
  // The controller goes first. The registrars then go in registration order, and the probe dies
  // after its own registrar's record and before the last registrar's, all before the loop ends.
  EXPECT_LT(plugin, last_registrar);
  EXPECT_LT(last_registrar, CallIndex("loop ended"));
  EXPECT_EQ(CallIndex("HandleTopLevelWindowProc on a destroyed controller"), -1);
}

}  // namespace
