// The engine in a real window and message loop, through the embedding
// interface as the host uses it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "embedding/lattice_windows.h"
#include "embedding/standin/engine.h"
#include "embedding/standin/view_controller_win32.h"

namespace lattice_standin {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The application's API, kept global because the captureless callbacks below cannot carry it;
// ShowAndCloseApp and SilentApp set it before registering anything.
const LatticeAppApi* g_api = nullptr;
// Counts application-side events: each frame-shown close in ShowAndCloseApp and each "slow"
// message in SilentApp; the fixture resets it for every test.
std::atomic<int> g_app_events{0};

std::string Text(const uint8_t* data, size_t size) {
  return data == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(data), size);
}

// Asks the host for a word, shows it, waits for the frame, then closes.
void ShowAndCloseApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  g_api = api;
  // Echoes each "echo" message back under its response id with the same bytes; the first test
  // expects its "hello" returned unchanged.
  api->set_handler(
      api->host, "echo",
      [](const uint8_t* data, size_t size, uint64_t response_id, void*) {
        g_api->respond(g_api->host, response_id, data, size);
      },
      nullptr);
  // Only the host's answer to "host/word" sets the text and waits for a shown frame, so the close
  // needs the reply, the text and a visible paint in that order.
  api->send(
      api->host, "host/word", nullptr, 0,
      [](const uint8_t* data, size_t size, void*) {
        // The first line becomes the view's title and the rest its body; with the host answering
        // "lattice" the text is "orvanta\nthe word is lattice".
        g_api->set_text(g_api->host, ("orvanta\nthe word is " + Text(data, size)).c_str());
        g_api->on_frame_shown(
            g_api->host,
            [](void*) {
              // Counted before closing, so a test can check that the frame-shown callback ran
              // exactly once.
              ++g_app_events;
              g_api->close_window(g_api->host);
            },
            nullptr);
      },
      nullptr);
}

// The "slow" handler counts the message but never responds, leaving a reply pending for controller
// destruction to settle.
void SilentApp(const LatticeAppApi* api, int, const char* const*) {
  g_api = api;
  api->set_handler(
      api->host, "slow", [](const uint8_t*, size_t, uint64_t, void*) { ++g_app_events; }, nullptr);
}

// A plain top-level window standing in for the host's. On WM_CLOSE it notes
// what was on screen, then hides.
class HostWindow {
 public:
  // The window class is registered once per process through a function-local static; the
  // registration result is not checked.
  HostWindow() {
    static const bool registered = [] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = Proc;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"StandinTestHost";
      return RegisterClassW(&window_class) != 0;
    }();
    (void)registered;
    // Created without WS_VISIBLE, so a test can check that nothing shows it before the next-frame
    // callback does.
    window_ = CreateWindowExW(0, L"StandinTestHost", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  // WM_CLOSE only hides the window, so it normally still exists here and is destroyed now.
  ~HostWindow() {
    if (IsWindow(window_)) {
      DestroyWindow(window_);
    }
  }
  HWND get() const { return window_; }

  // Static because Proc is a plain window procedure with no instance to reach; the fixture resets
  // these for each test.
  static std::atomic<int> closes;
  // The view watched at close, and what it showed then.
  static View* view;
  static bool visible_at_close;
  static std::wstring text_at_close;

 private:
  // WM_CLOSE is handled here rather than by DefWindowProcW so the window is not destroyed; the
  // view's visibility and text are sampled at that moment, which is what the tests judge.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
      ++closes;
      // True only when both the host window and the view inside it are visible, so a close
      // triggered by a frame nobody saw fails the test.
      visible_at_close =
          IsWindowVisible(window) && view != nullptr && IsWindowVisible(view->window());
      text_at_close = view != nullptr ? view->text() : L"<no view>";
      ShowWindow(window, SW_HIDE);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_;
};
std::atomic<int> HostWindow::closes{0};
View* HostWindow::view = nullptr;
bool HostWindow::visible_at_close = false;
std::wstring HostWindow::text_at_close;

// Runs the message loop until `done`, within a generous limit.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::seconds within = std::chrono::seconds(60)) {
  // A steady clock, so changes to the wall clock cannot shorten or stretch the limit.
  auto limit = std::chrono::steady_clock::now() + within;
  // done() is tested before any pumping, so a condition already true returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    MSG message;
    // Drains every queued message, including work posted to the platform window, before waiting
    // again.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Waits up to 10 ms or until input arrives, so the loop neither spins nor sleeps past a
    // message posted from another thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// What the host side observed, filled in by the free callbacks through g_host.
struct HostSide {
  // Taken when the fixture is built, on the thread that creates the controller and pumps the loop:
  // the thread each host callback is expected to run on.
  DWORD main_thread = GetCurrentThreadId();
  // Starts true and is ANDed by each callback, so a single call on another thread leaves it false.
  bool on_main_thread = true;
  std::vector<std::string> messages;
  std::vector<std::string> replies;
  int next_frames = 0;
  HWND shown = nullptr;
  std::vector<std::string> destroyed;
};
HostSide* g_host = nullptr;

void AnswerWordFromAnotherThread(LatticeDesktopMessengerRef messenger,
                                 const LatticeDesktopMessage* message, void*) {
  g_host->on_main_thread &= GetCurrentThreadId() == g_host->main_thread;
  g_host->messages.push_back(message->channel);
  // The reply is sent from a detached thread, checking that a response made off the platform
  // thread still reaches the application.
  const LatticeDesktopMessageResponseHandle* handle = message->response_handle;
  // The added reference keeps the messenger for the thread after this callback returns; the thread
  // releases it when done.
  LatticeDesktopMessengerRef held = LatticeDesktopMessengerAddRef(messenger);
  std::thread([held, handle] {
    // The availability check and the send are both made under the messenger's lock, so the
    // response is sent only while the messenger reports itself available.
    LatticeDesktopMessengerLock(held);
    if (LatticeDesktopMessengerIsAvailable(held)) {
      const std::string word = "lattice";
      LatticeDesktopMessengerSendResponse(held, handle,
                                          reinterpret_cast<const uint8_t*>(word.data()),
                                          word.size());
    }
    LatticeDesktopMessengerUnlock(held);
    LatticeDesktopMessengerRelease(held);
  }).detach();
}

void RecordReply(const uint8_t* data, size_t size, void*) {
  g_host->on_main_thread &= GetCurrentThreadId() == g_host->main_thread;
  g_host->replies.push_back(Text(data, size));
}

// The registrar's address as text, so the order in which destruction handlers ran can be compared
// with ElementsAre.
void RecordDestroyed(LatticeDesktopPluginRegistrarRef registrar) {
  g_host->destroyed.push_back(std::to_string(reinterpret_cast<uintptr_t>(registrar)));
}

class ViewControllerTest : public testing::Test {
 protected:
  // Statics outlive a test, so each fixture points the globals at its own state and resets the
  // counters.
  ViewControllerTest() {
    g_host = &host_;
    g_app_events = 0;
    HostWindow::closes = 0;
    HostWindow::view = nullptr;
    HostWindow::visible_at_close = false;
    HostWindow::text_at_close.clear();
  }
  // No global keeps a pointer into host_ or to a view once the test is over.
  ~ViewControllerTest() override {
    g_host = nullptr;
    HostWindow::view = nullptr;
  }

  HostSide host_;
};

TEST_F(ViewControllerTest, RunsTheApplicationInAWindowFromFirstFrameToClose) {
  // Allocated with new because creating the controller takes the engine over, as
  // ViewController::Create does in every case.
  auto* engine = new Engine(ShowAndCloseApp, {}, nullptr);
  LatticeDesktopEngineRef engine_ref = engine->ref();
  LatticeDesktopMessengerRef messenger = LatticeDesktopEngineGetMessenger(engine_ref);
  // Installed before the controller is created, so the handler is in place whenever the
  // application asks.
  LatticeDesktopMessengerSetCallback(messenger, "host/word", AnswerWordFromAnotherThread, nullptr);

  HostWindow window;
  LatticeDesktopViewControllerRef controller =
      LatticeDesktopViewControllerCreate(400, 300, engine_ref);
  ASSERT_NE(controller, nullptr);
  HWND view = LatticeDesktopViewGetHWND(LatticeDesktopViewControllerGetView(controller));
  ASSERT_TRUE(IsWindow(view));
  HostWindow::view = ViewController::ViewFromRef(LatticeDesktopViewControllerGetView(controller));
  // The view starts as a child of the hidden platform window; moving it into the host window lets
  // it be seen once the host window is shown.
  SetParent(view, window.get());
  MoveWindow(view, 0, 0, 400, 300, TRUE);
  // The host window travels as user data and is shown by the callback, so it first appears only
  // when a frame has been drawn.
  LatticeDesktopEngineSetNextFrameCallback(
      engine_ref,
      [](void* shown) {
        g_host->on_main_thread &= GetCurrentThreadId() == g_host->main_thread;
        ++g_host->next_frames;
        ShowWindow(static_cast<HWND>(shown), SW_SHOWNORMAL);
      },
      window.get());
  EXPECT_FALSE(IsWindowVisible(window.get()));
  // Asks for a frame so the next-frame callback has one to fire on.
  LatticeDesktopViewControllerForceRedraw(controller);

  const std::string hello = "hello";
  // Sent from the main thread; the application's echo handler returns "hello" to RecordReply.
  LatticeDesktopMessengerSendWithReply(messenger, "echo",
                                       reinterpret_cast<const uint8_t*>(hello.data()),
                                       hello.size(), RecordReply, nullptr);
  // Pumps until the application's close request reaches the host window, which needs the whole
  // exchange in ShowAndCloseApp to complete.
  ASSERT_TRUE(PumpUntil([] { return HostWindow::closes > 0; }));
  EXPECT_EQ(host_.next_frames, 1) << "the next-frame callback runs once";
  EXPECT_EQ(HostWindow::closes, 1);
  EXPECT_TRUE(HostWindow::visible_at_close) << "closed by a frame nobody could see";
  EXPECT_EQ(HostWindow::text_at_close, L"orvanta\nthe word is lattice")
      << "closed before the final text was on screen";
  EXPECT_THAT(host_.messages, ElementsAre("host/word"));
  EXPECT_THAT(host_.replies, ElementsAre("hello"));
  EXPECT_EQ(g_app_events, 1);
  EXPECT_TRUE(host_.on_main_thread);

  // Destroying the controller destroys the view window even though the host window is now its
  // parent.
  LatticeDesktopViewControllerDestroy(controller);
  EXPECT_FALSE(IsWindow(view));
}

TEST_F(ViewControllerTest, DestroyEndsRegistrarsAndAnswersMessagesInFlight) {
  // SilentApp never answers "slow", so destruction has a reply in flight.
  auto* engine = new Engine(SilentApp, {}, nullptr);
  LatticeDesktopEngineRef engine_ref = engine->ref();
  // Registrars exist before any controller; asking again with the same name returns the same
  // registrar.
  LatticeDesktopPluginRegistrarRef first =
      LatticeDesktopEngineGetPluginRegistrar(engine_ref, "First");
  LatticeDesktopPluginRegistrarRef second =
      LatticeDesktopEngineGetPluginRegistrar(engine_ref, "Second");
  EXPECT_EQ(LatticeDesktopEngineGetPluginRegistrar(engine_ref, "First"), first);
  EXPECT_EQ(LatticeDesktopPluginRegistrarGetView(first), nullptr) << "no view before the controller";
  LatticeDesktopPluginRegistrarSetDestructionHandler(first, RecordDestroyed);
  LatticeDesktopPluginRegistrarSetDestructionHandler(second, RecordDestroyed);
  LatticeDesktopMessengerRef messenger = LatticeDesktopPluginRegistrarGetMessenger(first);
  EXPECT_EQ(messenger, LatticeDesktopEngineGetMessenger(engine_ref));

  LatticeDesktopViewControllerRef controller =
      LatticeDesktopViewControllerCreate(200, 100, engine_ref);
  ASSERT_NE(controller, nullptr);
  // Once the controller exists, a registrar reports the controller's view.
  EXPECT_EQ(LatticeDesktopPluginRegistrarGetView(second),
            LatticeDesktopViewControllerGetView(controller));

  ASSERT_TRUE(LatticeDesktopMessengerSendWithReply(messenger, "slow", nullptr, 0, RecordReply,
                                                   nullptr));
  // Waits until the application has received "slow", so the request is pending when the controller
  // is destroyed.
  ASSERT_TRUE(PumpUntil([] { return g_app_events > 0; }));
  // The extra reference keeps the messenger past destruction so its state afterwards can be
  // checked.
  LatticeDesktopMessengerRef held = LatticeDesktopMessengerAddRef(messenger);
  LatticeDesktopViewControllerDestroy(controller);

  EXPECT_THAT(host_.replies, ElementsAre("<none>"));
  // Destruction handlers ran in reverse order of registrar creation: "Second" before "First".
  EXPECT_THAT(host_.destroyed, ElementsAre(std::to_string(reinterpret_cast<uintptr_t>(second)),
                                           std::to_string(reinterpret_cast<uintptr_t>(first))));
  EXPECT_FALSE(LatticeDesktopMessengerIsAvailable(held));
  EXPECT_FALSE(LatticeDesktopMessengerSend(held, "slow", nullptr, 0));
  LatticeDesktopMessengerRelease(held);
}

// Records what the engine asked of a pixel-buffer texture: how often, at what size, on which
// thread, and how often it gave the buffer back.
struct PulledTexture {
  std::atomic<int> asked{0};
  std::atomic<int> released{0};
  size_t width = 0;
  size_t height = 0;
  bool on_main_thread = false;
  LatticeDesktopPixelBuffer buffer{};
};

// The engine passes the frame size; the returned buffer carries a release callback that counts its
// release, with the PulledTexture as context.
const LatticeDesktopPixelBuffer* GiveBuffer(size_t width, size_t height, void* user_data) {
  auto* texture = static_cast<PulledTexture*>(user_data);
  texture->width = width;
  texture->height = height;
  texture->on_main_thread = GetCurrentThreadId() == g_host->main_thread;
  texture->buffer.release_callback = [](void* context) {
    ++static_cast<PulledTexture*>(context)->released;
  };
  texture->buffer.release_context = texture;
  ++texture->asked;
  return &texture->buffer;
}

TEST_F(ViewControllerTest, AMarkedTextureIsPulledByAFrameThatMarkingBrings) {
  auto* engine = new Engine(SilentApp, {}, nullptr);
  LatticeDesktopEngineRef engine_ref = engine->ref();
  LatticeDesktopTextureRegistrarRef textures = LatticeDesktopRegistrarGetTextureRegistrar(
      LatticeDesktopEngineGetPluginRegistrar(engine_ref, "Video"));
  LatticeDesktopViewControllerRef controller =
      LatticeDesktopViewControllerCreate(200, 100, engine_ref);
  ASSERT_NE(controller, nullptr);
  // A first frame exists before the texture is registered, so only the mark can cause another.
  LatticeDesktopViewControllerForceRedraw(controller);

  PulledTexture texture;
  LatticeDesktopTextureInfo info{};
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveBuffer;
  info.pixel_buffer_config.user_data = &texture;
  const int64_t id = LatticeDesktopTextureRegistrarRegisterExternalTexture(textures, &info);
  ASSERT_GT(id, 0);
  // The producer marks from its own thread and waits for its buffer back.
  std::thread producer([&] {
    // The mark is made on another thread and joined before pumping, so the frame it brings has to
    // arrive through the message loop.
    EXPECT_TRUE(LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(textures, id));
  });
  producer.join();
  // A release proves a frame pulled the buffer and handed it back.
  EXPECT_TRUE(PumpUntil([&] { return texture.released > 0; }))
      << "nothing drew a frame for the marked texture";
  EXPECT_EQ(texture.asked, 1);
  // The buffer was asked for at the view's size, 200 by 100.
  EXPECT_EQ(texture.width, 200u);
  EXPECT_EQ(texture.height, 100u);
  EXPECT_TRUE(texture.on_main_thread);

  int done = 0;
  // The completion callback has run by the time the call returns, counted in done.
  LatticeDesktopTextureRegistrarUnregisterExternalTexture(
      textures, id, [](void* count) { ++*static_cast<int*>(count); }, &done);
  EXPECT_EQ(done, 1);
  LatticeDesktopViewControllerDestroy(controller);
}

// The host may mark a texture while the engine is only created, before the
// view controller (and with it the platform window to wake) exists; the
// application's later messages, text and frame-shown callback must still
// come through the message loop.
TEST_F(ViewControllerTest, ATextureMarkedBeforeTheControllerExistsLeavesTheLoopAwake) {
  auto* engine = new Engine(ShowAndCloseApp, {}, nullptr);
  LatticeDesktopEngineRef engine_ref = engine->ref();
  LatticeDesktopMessengerRef messenger = LatticeDesktopEngineGetMessenger(engine_ref);
  LatticeDesktopMessengerSetCallback(messenger, "host/word", AnswerWordFromAnotherThread, nullptr);
  LatticeDesktopTextureRegistrarRef textures = LatticeDesktopRegistrarGetTextureRegistrar(
      LatticeDesktopEngineGetPluginRegistrar(engine_ref, "Video"));
  PulledTexture texture;
  LatticeDesktopTextureInfo info{};
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveBuffer;
  info.pixel_buffer_config.user_data = &texture;
  const int64_t id = LatticeDesktopTextureRegistrarRegisterExternalTexture(textures, &info);
  ASSERT_GT(id, 0);
  // Marked while only the engine exists, with no platform window yet to wake.
  ASSERT_TRUE(LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(textures, id));

  HostWindow window;
  LatticeDesktopViewControllerRef controller =
      LatticeDesktopViewControllerCreate(400, 300, engine_ref);
  ASSERT_NE(controller, nullptr);
  HWND view = LatticeDesktopViewGetHWND(LatticeDesktopViewControllerGetView(controller));
  HostWindow::view = ViewController::ViewFromRef(LatticeDesktopViewControllerGetView(controller));
  SetParent(view, window.get());
  MoveWindow(view, 0, 0, 400, 300, TRUE);
  // Here the host window is shown directly; no next-frame callback is installed.
  ShowWindow(window.get(), SW_SHOWNORMAL);

  // A shorter limit, since a stalled loop is the failure under test.
  EXPECT_TRUE(PumpUntil([] { return HostWindow::closes > 0; }, std::chrono::seconds(15)))
      << "the application's requests never reached the message loop";
  // At least once: more than one frame may pull the marked texture.
  EXPECT_GE(texture.asked, 1);
  EXPECT_THAT(host_.messages, ElementsAre("host/word"));
  EXPECT_EQ(HostWindow::text_at_close, L"orvanta\nthe word is lattice");
  EXPECT_EQ(g_app_events, 1) << "the frame-shown callback";

  int done = 0;
  LatticeDesktopTextureRegistrarUnregisterExternalTexture(
      textures, id, [](void* count) { ++*static_cast<int*>(count); }, &done);
  EXPECT_EQ(done, 1);
  LatticeDesktopViewControllerDestroy(controller);
}

TEST(MonitorDpiTest, ComesFromTheSystemAnd96WhenUnknown) {
  // A null monitor gives 96, the DPI of 100% scaling.
  EXPECT_EQ(LatticeDesktopGetDpiForMonitor(nullptr), 96u);
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  HDC screen = GetDC(nullptr);
  // On the primary monitor the result must match the screen DC's horizontal pixels per inch.
  const UINT system_dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(LatticeDesktopGetDpiForMonitor(primary), system_dpi);
}

TEST(EngineInterfaceTest, MissingProjectGivesNoEngineAndOneLine) {
  LatticeDesktopEngineProperties properties{};
  // Every path points into a directory that does not exist.
  properties.assets_path = L"no_such_dir\\lattice_assets";
  properties.icu_data_path = L"no_such_dir\\icudtl.dat";
  properties.aot_library_path = L"no_such_dir\\app.so";
  properties.entrypoint = "";
  testing::internal::CaptureStderr();
  // Creation fails with null and reports the missing paths on standard error; only the assets and
  // library lines are checked.
  EXPECT_EQ(LatticeDesktopEngineCreate(&properties), nullptr);
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_THAT(error, HasSubstr("\"no_such_dir\\lattice_assets\" is missing"));
  EXPECT_THAT(error, HasSubstr("\"no_such_dir\\app.so\" is missing"));
}

}  // namespace
}  // namespace lattice_standin
