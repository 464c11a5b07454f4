/*
 * Runs Engine end to end with small C entry functions as applications and a FakeScreen that
 * records what the engine asks of the view. Each test builds an engine through EngineTest::Make
 * and may register host callbacks or textures. It then calls Run with the fake screen and drives
 * the platform queue itself, through PumpUntil, RunPending or WakeDrivenLoop. Finally it checks
 * what reached the screen, the host callbacks and the application's event list. The applications
 * reach the test only through g_app, which the fixture points at its AppSide. So application
 * callbacks on the engine's thread and host callbacks on the test thread share that one record.
 */
#include "embedding/standin/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lattice_standin {
namespace {

using testing::ElementsAre;

// Records each screen call the engine makes. RequestFrame may run on_frame_request synchronously,
// so a test can have a frame request report drawing back to the engine at once.
class FakeScreen : public Screen {
 public:
  void SetText(const std::string& text) override {
    texts.push_back(text);
    requests.push_back("text " + text);
  }
  void RequestClose() override {
    ++close_requests;
    requests.push_back("close");
  }
  void ReloadFonts() override { ++font_reloads; }
  void RequestFrame() override {
    ++frame_requests;
    if (on_frame_request) {
      on_frame_request();
    }
  }
  // Always reports 320 by 200, whatever the engine asks.
  void FrameSize(size_t* width, size_t* height) const override {
    *width = 320;
    *height = 200;
  }
  // Only the text of SetText calls; `requests` also holds closes, so the order of a text against a
  // close can be checked.
  std::vector<std::string> texts;
  std::vector<std::string> requests;  // texts and closes, in order
  int close_requests = 0;
  int font_reloads = 0;
  int frame_requests = 0;
  // What drawing the requested frame does (a view draws and tells the engine).
  std::function<void()> on_frame_request;
};

// What the test applications below see; they are plain C entry functions.
struct AppSide {
  // Guards only `events`. `arguments`, `thread` and `api` are written in RecordStart on the
  // application thread and read by the test only after it has seen that application do something
  // later.
  std::mutex mutex;
  std::vector<std::string> arguments;
  std::thread::id thread;
  std::vector<std::string> events;  // guarded by mutex
  const LatticeAppApi* api = nullptr;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};
// Set by the EngineTest constructor and cleared by its destructor. The capture-less application
// callbacks pass nullptr user data, so this is their only way back to the test.
AppSide* g_app = nullptr;

std::string Text(const uint8_t* data, size_t size) {
  return data == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(data), size);
}

// First call of every test application. It keeps the api for later callbacks and the thread id so
// callbacks can assert they run on the application thread; argv must end with nullptr at argc, as
// in a C main.
void RecordStart(const LatticeAppApi* api, int argc, const char* const* argv) {
  g_app->api = api;
  g_app->thread = std::this_thread::get_id();
  g_app->arguments.assign(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
}

// Sends "ping" to the host and shows the reply; echoes the host's messages
// on "echo" in upper case... by prefixing "echo:".
void PingApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  // The handler is registered before any send, so the "echo" the host queued before Run can be
  // handed to it.
  api->set_handler(
      api->host, "echo",
      [](const uint8_t* data, size_t size, uint64_t response_id, void*) {
        EXPECT_EQ(std::this_thread::get_id(), g_app->thread);
        std::string answer = "echo:" + Text(data, size);
        // Answered through the response id; the first test expects the host's OnHostReply to
        // receive "echo:hello".
        g_app->api->respond(g_app->api->host, response_id,
                            reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
      },
      nullptr);
  const std::string ping = "ping";
  api->send(
      api->host, "host/ping", reinterpret_cast<const uint8_t*>(ping.data()), ping.size(),
      [](const uint8_t* data, size_t size, void*) {
        EXPECT_EQ(std::this_thread::get_id(), g_app->thread);
        g_app->Add("reply " + Text(data, size));
        g_app->api->set_text(g_app->api->host, ("got " + Text(data, size)).c_str());
      },
      nullptr);
  api->send(
      api->host, "host/unheard", nullptr, 0,
      [](const uint8_t* data, size_t size, void*) { g_app->Add("unheard " + Text(data, size)); },
      nullptr);
}

// Handles "slow" messages without ever answering, and sends one message the
// host never answers.
void SilentApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  api->set_handler(
      api->host, "slow", [](const uint8_t*, size_t, uint64_t, void*) { g_app->Add("slow"); },
      nullptr);
  // The host records this message but never answers before Shutdown, so this reply callback is
  // expected never to run.
  api->send(
      api->host, "host/ping", nullptr, 0,
      [](const uint8_t*, size_t, void*) { g_app->Add("reply after shutdown"); }, nullptr);
}

void FrameApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  // When told of a shown frame, it posts a close 10 ms later, so the test sees a close request
  // arrive only after the notice.
  api->on_frame_shown(
      api->host,
      [](void*) {
        EXPECT_EQ(std::this_thread::get_id(), g_app->thread);
        g_app->Add("frame shown");
        g_app->api->post_task(
            g_app->api->host, 10, [](void*) { g_app->api->close_window(g_app->api->host); },
            nullptr);
      },
      nullptr);
  g_app->Add("started");
}

// Only records its start; used where just the engine's own frame and texture handling is under
// test.
void NoApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
}

// Shows its final text and then asks to hear once it is on screen; answers
// "probe" messages.
void FinalTextApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  api->set_handler(
      api->host, "probe",
      [](const uint8_t*, size_t, uint64_t response_id, void*) {
        g_app->Add("probe");
        g_app->api->respond(g_app->api->host, response_id, nullptr, 0);
      },
      nullptr);
  // The text is set before asking for the frame notice; the test expects the notice to wait for a
  // frame shown after this text reached the screen.
  api->set_text(api->host, "final");
  api->on_frame_shown(api->host, [](void*) { g_app->Add("frame shown"); }, nullptr);
  g_app->Add("started");
}

// Changes its text three times in a row and, with
// g_ask_for_frame, then asks to hear once the result is on screen.
bool g_ask_for_frame = true;
void ManyTextsApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  for (const char* text : {"one", "two", "three"}) {
    api->set_text(api->host, text);
  }
  // Without the request, only the frame interval can bring the last text to the screen.
  if (g_ask_for_frame) {
    api->on_frame_shown(api->host, [](void*) { g_app->Add("frame shown"); }, nullptr);
  }
  g_app->Add("started");
}

// Shows a first text, replaces it within the frame interval and closes.
void TextThenCloseApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  api->set_text(api->host, "first");
  api->set_text(api->host, "last");
  // Closes right after two texts; with an hour-long interval the test expects "last" to be sent
  // before the close, not held back or dropped.
  api->close_window(api->host);
  g_app->Add("started");
}

// Asks the host for a word, shows it and asks to hear once it is on screen.
void ShowTheWordApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  // The text and the frame request happen only after the host answers through AnswerWord, so the
  // platform loop must still be woken for work that comes that late.
  api->send(
      api->host, "host/word", nullptr, 0,
      [](const uint8_t* data, size_t size, void*) {
        g_app->api->set_text(g_app->api->host, ("the word is " + Text(data, size)).c_str());
        g_app->api->on_frame_shown(g_app->api->host, [](void*) { g_app->Add("frame shown"); },
                                   nullptr);
      },
      nullptr);
}

// Host callback for "host/word": answers at once, through the messenger behind the ref.
void AnswerWord(LatticeDesktopMessengerRef messenger, const LatticeDesktopMessage* message,
                void*) {
  const std::string word = "lattice";
  Messenger::FromRef(messenger)->HostRespond(
      message->response_handle, reinterpret_cast<const uint8_t*>(word.data()), word.size());
}

// The platform layer's message loop: it runs the platform queue once per
// wake-up (one posted message) and never otherwise.
class WakeDrivenLoop {
 public:
  // Each call of the returned function owes the loop one run of the queue. Calls add up, so two
  // wakes before the loop looks give two runs.
  std::function<void()> Wake() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_owed_;
      woken_.notify_one();
    };
  }
  // `done` may also wait for the application thread, so it is looked at
  // every millisecond; the queue runs only when woken.
  bool RunUntil(TaskQueue& queue, const std::function<bool()>& done) {
    // 10 s limit; false means `done` never held, which the caller reports as a loop never woken.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        return false;
      }
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most 1 ms, so `done` is rechecked even without a wake. A timeout skips
        // RunPending, so the queue runs only on wakes.
        if (!woken_.wait_for(lock, std::chrono::milliseconds(1), [&] { return wakes_owed_ > 0; })) {
          continue;
        }
        // Uses up one wake for the run below.
        --wakes_owed_;
      }
      // Runs outside mutex_, so a task that calls Wake again can take the lock.
      queue.RunPending();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_owed_ = 0;  // guarded by mutex_
};

// Its first task throws; the next one must still run.
void ThrowingTaskApp(const LatticeAppApi* api, int argc, const char* const* argv) {
  RecordStart(api, argc, argv);
  // Both have zero delay and run in posting order; the first one throwing must not stop the
  // second.
  api->post_task(api->host, 0, [](void*) { throw std::runtime_error("task broke"); }, nullptr);
  api->post_task(api->host, 0, [](void*) { g_app->Add("after"); }, nullptr);
}

// Counts how often the engine pulls the buffer and how often it gives it back. The test's polling
// loops read the atomics.
struct PulledTexture {
  std::atomic<int> asked{0};
  std::atomic<int> released{0};
  LatticeDesktopPixelBuffer buffer{};
};

// Ignores the requested size, counts the pull and returns the same buffer every time. Its release
// callback counts each release on the same PulledTexture.
const LatticeDesktopPixelBuffer* GivePulledBuffer(size_t, size_t, void* user_data) {
  auto* texture = static_cast<PulledTexture*>(user_data);
  ++texture->asked;
  texture->buffer.release_callback = [](void* context) {
    ++static_cast<PulledTexture*>(context)->released;
  };
  texture->buffer.release_context = texture;
  return &texture->buffer;
}

// `count` must point at an int.
void CountCall(void* count) { ++*static_cast<int*>(count); }

class EngineTest : public testing::Test {
 protected:
  EngineTest() { g_app = &app_; }
  ~EngineTest() override { g_app = nullptr; }

  // The third argument counts unloads; tests expect exactly one once the engine is shut down or
  // destroyed.
  std::unique_ptr<Engine> Make(LatticeAppEntry entry, std::vector<std::string> arguments = {}) {
    return std::make_unique<Engine>(entry, std::move(arguments), [this] { ++unloads_; });
  }

  // Waits without running the platform queue.
  static bool WaitUntil(const std::function<bool()>& done) {
    // 30 s limit, checked every millisecond; the platform queue is left alone, for checks where
    // platform tasks must not run yet.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Runs the platform queue on this thread until `done` or a generous limit.
  bool PumpUntil(Engine& engine, const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        return false;
      }
      // Each pass runs whatever is pending, so host callbacks and screen calls happen on this
      // thread.
      engine.platform_queue().RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static void OnHostMessage(LatticeDesktopMessengerRef messenger,
                            const LatticeDesktopMessage* message, void* user_data) {
    auto* test = static_cast<EngineTest*>(user_data);
    // Once any call comes on another thread than the one that built the fixture, this stays false.
    test->host_thread_ok_ = test->host_thread_ok_ && std::this_thread::get_id() == test->main_;
    test->host_messages_.push_back(message->channel + (" " + Text(message->message,
                                                                  message->message_size)));
    // Kept so a test can answer later, even from another thread.
    test->handles_.push_back(message->response_handle);
    test->messenger_ = messenger;
  }

  static void OnHostReply(const uint8_t* data, size_t size, void* user_data) {
    auto* test = static_cast<EngineTest*>(user_data);
    test->host_thread_ok_ = test->host_thread_ok_ && std::this_thread::get_id() == test->main_;
    test->host_replies_.push_back(Text(data, size));
  }

  AppSide app_;
  FakeScreen screen_;
  int unloads_ = 0;
  std::thread::id main_ = std::this_thread::get_id();
  bool host_thread_ok_ = true;
  std::vector<std::string> host_messages_;
  std::vector<const LatticeDesktopMessageResponseHandle*> handles_;
  std::vector<std::string> host_replies_;
  LatticeDesktopMessengerRef messenger_ = nullptr;
};

TEST_F(EngineTest, MessagesBothWaysWithAnAnswerFromAnotherThread) {
  // One argument contains a space, to check the arguments reach the application unsplit.
  auto engine = Make(PingApp, {"a", "b c"});
  Messenger& messenger = engine->messenger();
  messenger.HostSetCallback("host/ping", OnHostMessage, this);
  // Sent before the application runs: it waits until the handler exists.
  const std::string hello = "hello";
  ASSERT_TRUE(messenger.HostSend("echo", reinterpret_cast<const uint8_t*>(hello.data()),
                                 hello.size(), OnHostReply, this));
  engine->Run(&screen_, nullptr);

  // The ping exists only once the application has run, so this also waits for it to start.
  ASSERT_TRUE(PumpUntil(*engine, [&] { return !host_messages_.empty(); }));
  EXPECT_THAT(host_messages_, ElementsAre("host/ping ping"));
  EXPECT_THAT(app_.arguments, ElementsAre("a", "b c"));
  EXPECT_NE(app_.thread, main_);

  // Answers the application's ping from a thread that is not the platform thread, holding the
  // messenger's lock around the response.
  std::thread answering([&] {
    LatticeDesktopMessengerRef ref = messenger.ref();
    Messenger::FromRef(ref)->Lock();
    const std::string pong = "pong";
    Messenger::FromRef(ref)->HostRespond(handles_[0], reinterpret_cast<const uint8_t*>(pong.data()),
                                         pong.size());
    Messenger::FromRef(ref)->Unlock();
  });
  answering.join();
  ASSERT_TRUE(PumpUntil(*engine, [&] { return !screen_.texts.empty() && !host_replies_.empty(); }));
  EXPECT_THAT(screen_.texts, ElementsAre("got pong"));
  EXPECT_THAT(host_replies_, ElementsAre("echo:hello"));
  // Contains, not ElementsAre: the order of the two application replies is not checked.
  EXPECT_THAT(app_.Events(), testing::Contains("unheard <none>"));
  EXPECT_THAT(app_.Events(), testing::Contains("reply pong"));
  EXPECT_TRUE(host_thread_ok_) << "host callbacks and replies run on the platform thread";
  // Destroying the engine unloads the application once.
  engine.reset();
  EXPECT_EQ(unloads_, 1);
}

TEST_F(EngineTest, ShutdownWithMessagesInFlightAnswersTheHostOnceAndDropsTheRest) {
  auto engine = Make(SilentApp);
  Messenger& messenger = engine->messenger();
  messenger.HostSetCallback("host/ping", OnHostMessage, this);
  engine->Run(&screen_, nullptr);
  // Sent after Run; SilentApp's "slow" handler records it but never responds.
  ASSERT_TRUE(messenger.HostSend("slow", nullptr, 0, OnHostReply, this));
  // Waits until the host has the application's ping and the application has handled "slow", so a
  // message is in flight each way at Shutdown.
  ASSERT_TRUE(PumpUntil(*engine, [&] {
    return !host_messages_.empty() && app_.Events().size() == 1;
  }));
  // An extra reference keeps the messenger alive past Shutdown and the engine's destruction, so it
  // can still be asked about; released below.
  LatticeDesktopMessengerRef kept = messenger.AddRef()->ref();
  engine->Shutdown();
  // Shutdown answers the host's unanswered "slow" with no data; the last check, after reset, shows
  // it happened only once.
  EXPECT_THAT(host_replies_, ElementsAre("<none>"));
  EXPECT_EQ(unloads_, 1) << "the application library goes once its thread has stopped";
  EXPECT_FALSE(Messenger::FromRef(kept)->IsAvailable());
  // A late answer to the application's message is dropped without a word.
  testing::internal::CaptureStderr();
  // The late answer must also never reach SilentApp's reply callback, as the events checked below
  // show.
  Messenger::FromRef(kept)->HostRespond(handles_[0], nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  engine.reset();
  Messenger::FromRef(kept)->Release();
  EXPECT_THAT(app_.Events(), ElementsAre("slow"));
  EXPECT_THAT(host_replies_, ElementsAre("<none>"));
}

TEST_F(EngineTest, FramesRunTheNextFrameCallbackOnceAndTellTheApplication) {
  auto engine = Make(FrameApp);
  int next_frames = 0;
  // A capture-less lambda converts to the plain C callback the engine takes.
  engine->SetNextFrameCallback([](void* count) { ++*static_cast<int*>(count); }, &next_frames);
  engine->Run(&screen_, nullptr);
  ASSERT_TRUE(PumpUntil(*engine, [&] { return app_.Events().size() == 1; }));
  // Two drawn frames before any pump; the next-frame callback is expected to run only once.
  engine->OnFrameDrawn();
  engine->OnFrameDrawn();
  ASSERT_TRUE(PumpUntil(*engine, [&] { return next_frames > 0; }));
  // FrameApp hears of this frame and posts a close 10 ms later.
  engine->OnFrameShown();
  ASSERT_TRUE(PumpUntil(*engine, [&] { return screen_.close_requests > 0; }));
  // FrameApp asked for only one notice, so this second shown frame must not add another "frame
  // shown".
  engine->OnFrameShown();
  engine->platform_queue().RunPending();
  EXPECT_EQ(next_frames, 1);
  EXPECT_THAT(app_.Events(), ElementsAre("started", "frame shown"));
  // Passed straight through to the screen.
  engine->ReloadSystemFonts();
  EXPECT_EQ(screen_.font_reloads, 1);
}

TEST_F(EngineTest, AnEngineThatNeverRanShutsDownCleanly) {
  auto engine = Make(PingApp);
  // Sent to an engine that never runs, so no handler ever exists; destruction is expected to
  // answer the host with no data.
  ASSERT_TRUE(engine->messenger().HostSend("echo", nullptr, 0, OnHostReply, this));
  engine.reset();
  EXPECT_THAT(host_replies_, ElementsAre("<none>"));
  // The entry function never ran.
  EXPECT_TRUE(app_.arguments.empty());
  EXPECT_EQ(unloads_, 1);
}

TEST_F(EngineTest, FrameShownWaitsForAFramePaintedAfterTheApplicationsEarlierRequests) {
  auto engine = Make(FinalTextApp);
  engine->Run(&screen_, nullptr);
  // WaitUntil, not PumpUntil: the platform queue must not run yet, so the text change stays
  // queued.
  ASSERT_TRUE(WaitUntil([&] { return !app_.Events().empty(); }));
  EXPECT_TRUE(screen_.texts.empty()) << "the text change is still on its way";
  // A paint of the frame from before the text change, right now.
  engine->OnFrameShown();
  // Whatever that paint set off for the application runs before this message.
  ASSERT_TRUE(engine->messenger().HostSend("probe", nullptr, 0, OnHostReply, this));
  ASSERT_TRUE(PumpUntil(*engine, [&] { return !host_replies_.empty(); }));
  EXPECT_THAT(app_.Events(), ElementsAre("started", "probe"))
      << "a frame painted before the final text reached the screen does not count";
  EXPECT_THAT(screen_.texts, ElementsAre("final"));
  EXPECT_EQ(screen_.frame_requests, 1)
      << "waiting for a frame asks for one: the last paint may already be over";

  // This paint follows the final text, so it completes the application's wait.
  engine->OnFrameShown();
  ASSERT_TRUE(PumpUntil(*engine, [&] { return app_.Events().size() == 3; }));
  EXPECT_THAT(app_.Events(), ElementsAre("started", "probe", "frame shown"));
}

TEST_F(EngineTest, TextsWithinOneFrameIntervalReachTheScreenAsTheLatestOnly) {
  struct Case {
    bool ask_for_frame;
    std::chrono::milliseconds interval;
  };
  // Waiting for a frame sends the latest text on at once, however long the
  // interval; otherwise it goes when the interval is over.
  const Case cases[] = {{true, std::chrono::hours(1)}, {false, std::chrono::milliseconds(200)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask_for_frame ? "frame asked for" : "interval over");
    g_ask_for_frame = c.ask_for_frame;
    screen_.texts.clear();
    app_.events.clear();
    auto engine = Make(ManyTextsApp);
    // An hour means no text can leave because the interval ended.
    engine->SetFrameInterval(c.interval);
    engine->Run(&screen_, nullptr);
    // ManyTextsApp sets three texts; the first goes out at once and "two" is replaced by "three"
    // before it leaves.
    ASSERT_TRUE(PumpUntil(*engine, [&] { return screen_.texts.size() == 2; }));
    EXPECT_THAT(screen_.texts, ElementsAre("one", "three"))
        << "the first at once, then only the latest";
    if (c.ask_for_frame) {
      engine->OnFrameShown();
      ASSERT_TRUE(PumpUntil(*engine, [&] { return app_.Events().size() == 2; }));
      EXPECT_THAT(app_.Events(), ElementsAre("started", "frame shown"));
    }
    // Destroying the engine must send no further text.
    engine.reset();
    EXPECT_THAT(screen_.texts, ElementsAre("one", "three"));
  }
  g_ask_for_frame = true;
}

TEST_F(EngineTest, MarkingATextureFrameAvailableLeadsToAFrameThatPullsIt) {
  auto engine = Make(NoApp);
  Engine* raw = engine.get();
  // Each frame request is drawn at once, so a marked texture gets its frame without the test
  // drawing by hand.
  screen_.on_frame_request = [raw] { raw->OnFrameDrawn(); };
  engine->Run(&screen_, nullptr);
  PulledTexture texture;
  LatticeDesktopTextureInfo info;
  // Zeroes every field the test does not set.
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GivePulledBuffer;
  info.pixel_buffer_config.user_data = &texture;
  const int64_t id = engine->textures().Register(&info);

  // A producer marks from its own thread, twice before any frame.
  std::thread producer([&] {
    EXPECT_TRUE(engine->textures().MarkFrameAvailable(id));
    EXPECT_TRUE(engine->textures().MarkFrameAvailable(id));
  });
  producer.join();
  ASSERT_TRUE(PumpUntil(*engine, [&] { return texture.released > 0; }))
      << "no frame came to take the marked texture";
  // One more run, so a second pull would show in `asked`.
  engine->platform_queue().RunPending();
  EXPECT_EQ(texture.asked, 1);
  EXPECT_EQ(screen_.frame_requests, 1) << "marks before a frame share it";

  // A mark after the frame needs a frame of its own.
  EXPECT_TRUE(engine->textures().MarkFrameAvailable(id));
  ASSERT_TRUE(PumpUntil(*engine, [&] { return texture.released > 1; }));
  EXPECT_EQ(screen_.frame_requests, 2);
  engine->textures().Unregister(id, nullptr, nullptr);
}

TEST_F(EngineTest, ANextFrameCallbackReplacedOrClearedBeforeItRanIsNotCalled) {
  auto engine = Make(NoApp);
  int first = 0;
  int second = 0;
  engine->SetNextFrameCallback(CountCall, &first);
  // A drawn frame schedules the callback on the platform queue; replacing it before RunPending
  // cancels that run.
  engine->OnFrameDrawn();
  engine->SetNextFrameCallback(CountCall, &second);  // before the first was delivered
  engine->platform_queue().RunPending();
  EXPECT_EQ(first, 0) << "replaced before it ran";
  EXPECT_EQ(second, 0) << "no frame was drawn since it was set";
  engine->OnFrameDrawn();
  engine->platform_queue().RunPending();
  EXPECT_EQ(second, 1);

  engine->SetNextFrameCallback(CountCall, &first);
  engine->OnFrameDrawn();
  // Clearing with nullptr also cancels the run already scheduled.
  engine->SetNextFrameCallback(nullptr, nullptr);
  engine->platform_queue().RunPending();
  engine->OnFrameDrawn();
  engine->platform_queue().RunPending();
  EXPECT_EQ(first, 0) << "cleared before it ran";
  EXPECT_EQ(second, 1);
}

TEST_F(EngineTest, AnApplicationCallbackThatThrowsIsReportedAndTheThreadGoesOn) {
  auto engine = Make(ThrowingTaskApp);
  // Captured before Run, because the entry function's tasks may throw as soon as the thread
  // starts.
  testing::internal::CaptureStderr();
  engine->Run(&screen_, nullptr);
  // WaitUntil is enough: application tasks run on the application thread, not the platform queue.
  const bool went_on = WaitUntil([&] { return !app_.Events().empty(); });
  // Stopping the application thread first means no report can still be on its way when stderr is
  // read.
  engine->Shutdown();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(went_on);
  EXPECT_THAT(app_.Events(), ElementsAre("after"));
  EXPECT_THAT(error, testing::HasSubstr("task broke"));
}

TEST_F(EngineTest, ACloseRequestSendsTheWaitingTextFirst) {
  auto engine = Make(TextThenCloseApp);
  engine->SetFrameInterval(std::chrono::hours(1));  // "last" would wait that long
  engine->Run(&screen_, nullptr);
  ASSERT_TRUE(PumpUntil(*engine, [&] { return screen_.close_requests > 0; }));
  // One more run, so anything queued after the close shows in `requests`.
  engine->platform_queue().RunPending();
  EXPECT_THAT(screen_.requests, ElementsAre("text first", "text last", "close"));
}

// A texture may be marked while the engine is only created (no platform
// layer yet to wake); the work that comes after must still reach the loop.
TEST_F(EngineTest, ATextureMarkedBeforeThePlatformLoopExistsLeavesTheLoopAwake) {
  auto engine = Make(ShowTheWordApp);
  Engine* raw = engine.get();
  engine->messenger().HostSetCallback("host/word", AnswerWord, nullptr);
  PulledTexture texture;
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GivePulledBuffer;
  info.pixel_buffer_config.user_data = &texture;
  const int64_t id = engine->textures().Register(&info);
  // Marked before SetWake and Run, while there is no wake function yet.
  ASSERT_TRUE(engine->textures().MarkFrameAvailable(id));

  // Now the view controller: its loop, then the view drawing and painting
  // whatever frame is asked for.
  WakeDrivenLoop loop;
  screen_.on_frame_request = [raw] {
    raw->OnFrameDrawn();
    raw->OnFrameShown();
  };
  // From here on the queue runs only when woken.
  engine->platform_queue().SetWake(loop.Wake());
  engine->Run(&screen_, nullptr);
  // All three need a wake: the texture's frame, the text after the host's answer, and the frame
  // notice.
  EXPECT_TRUE(loop.RunUntil(engine->platform_queue(), [&] {
    return texture.released > 0 && !screen_.texts.empty() && app_.Events().size() == 1;
  })) << "the platform loop was never woken";
  EXPECT_EQ(texture.asked, 1);
  EXPECT_THAT(screen_.texts, ElementsAre("the word is lattice"));
  EXPECT_THAT(app_.Events(), ElementsAre("frame shown"));
  engine->textures().Unregister(id, nullptr, nullptr);
}

}  // namespace
}  // namespace lattice_standin
