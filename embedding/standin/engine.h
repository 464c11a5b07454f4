// Engine: the object behind a LatticeDesktopEngineRef. It runs the
// application on its own thread and connects it with the host: messages
// through the Messenger, text and close requests through the Screen, frames
// through the next-frame and frame-shown notifications.
//
// Threads: the platform thread is the one that runs the engine's platform
// queue (on Windows, the thread of the view controller's message loop);
// everything of the host side, the Screen and the next-frame callback run
// there. The application thread is started by Run and runs the application's
// entry function and then its callbacks.
//
// Frames: the application's screen requests (text, close, waiting for a
// frame to be shown) travel through the platform queue in the order the
// application made them, so a frame-shown callback fires only for a frame
// painted after everything the application asked for before it; registering
// one also asks the Screen for a frame, since the last paint may be over
// already. Text reaches the Screen at most once per frame interval: a text
// set sooner after the previous one waits, and a later one replaces it, so
// only the latest is drawn (a close or frame-shown request sends the waiting
// text on at once, keeping the order above). A texture marked available asks for a frame too. The next-frame
// callback fires once for a frame drawn after it was set; replacing or
// clearing it before then means the earlier one is never called.
//
// No exception crosses the application interface either way: its functions
// and the loops that run the application's callbacks report one on standard
// error and go on (guarded_call.h).
//
// States: created (the host may already get the messenger and registrars and
// send messages, which wait), running (after Run), shut down (after Shutdown:
// the application thread has stopped, queued work is dropped, host replies
// still waiting have been answered empty, every registrar has ended, the
// messenger is unavailable and the application library is unloaded).
// The engine holds one reference to its messenger and gives it back when it
// is destroyed; the messenger itself may live on in other holders.
#ifndef EMBEDDING_STANDIN_ENGINE_H_
#define EMBEDDING_STANDIN_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"
#include "embedding/standin/event_loop_thread.h"
#include "embedding/standin/lattice_app.h"
#include "embedding/standin/messenger.h"
#include "embedding/standin/plugin_registrars.h"
#include "embedding/standin/task_queue.h"
#include "embedding/standin/texture_registrar.h"

namespace lattice_standin {

// What the engine needs of the view it draws into (platform thread).
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void RequestClose() = 0;
  virtual void ReloadFonts() = 0;
  // Draws a new frame and puts it on screen (the view then calls
  // OnFrameDrawn, and OnFrameShown once it is painted).
  virtual void RequestFrame() = 0;
  // The width and height of the frames, in physical pixels.
  virtual void FrameSize(size_t* width, size_t* height) const = 0;
};

class Engine {
 public:
  // `unload` is called once the application code can no longer run
  // (at Shutdown); it frees the application library.
  Engine(LatticeAppEntry entry, std::vector<std::string> arguments, std::function<void()> unload);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  LatticeDesktopEngineRef ref() { return reinterpret_cast<LatticeDesktopEngineRef>(this); }
  static Engine* FromRef(LatticeDesktopEngineRef ref) { return reinterpret_cast<Engine*>(ref); }

  Messenger& messenger() { return *messenger_; }
  TextureRegistrar& textures() { return textures_; }
  PluginRegistrars& registrars() { return registrars_; }
  // Work for the platform thread; the platform layer sets its wake function.
  TaskQueue& platform_queue() { return platform_queue_; }

  // Starts the application on its thread; `screen` and `view` (the handle
  // registrars report) must stay valid until Shutdown.
  void Run(Screen* screen, LatticeDesktopViewRef view);
  bool running() const { return running_; }
  void Shutdown();

  // How soon after one text the next may reach the Screen (default: a frame
  // at 60 Hz). Set before Run.
  void SetFrameInterval(std::chrono::milliseconds interval) { frame_interval_ = interval; }

  void SetNextFrameCallback(LatticeDesktopVoidCallback callback, void* user_data);
  void ReloadSystemFonts();

  // Called by the view on the platform thread.
  void OnFrameDrawn();
  void OnFrameShown();
  // Asks the Screen for a frame, soon, on the platform thread; requests made
  // before that frame share it. Any thread.
  void ScheduleFrame();

 private:
  friend struct AppCalls;

  struct PendingCallback {
    LatticeDesktopVoidCallback callback;
    void* user_data;
  };

  // The application's requests, arriving on the application thread.
  void SetText(std::string text);
  // Sends the waiting text, if any, to the Screen: now, or once a frame
  // interval has passed since the previous one.
  void FlushTextWhenDue();
  void FlushText();
  void RequestClose();
  void AddFrameShownCallback(LatticeAppTask callback, void* user_data);
  // Platform thread: the next-frame callback for a frame drawn while
  // registration `serial` was the current one.
  void RunNextFrameCallback(uint64_t serial);

  LatticeAppEntry entry_;
  std::vector<std::string> arguments_;
  std::vector<const char*> argv_;
  std::function<void()> unload_;
  std::unique_ptr<LatticeAppHost> app_host_;
  LatticeAppApi api_{};

  TaskQueue platform_queue_;
  EventLoopThread app_thread_;
  // Set while a frame asked for by ScheduleFrame has not been requested yet.
  std::atomic<bool> frame_scheduled_{false};
  Messenger* messenger_;  // one reference held
  TextureRegistrar textures_;
  PluginRegistrars registrars_;

  // Application thread only (after Run): the text waiting for its frame.
  std::chrono::milliseconds frame_interval_{16};
  std::chrono::steady_clock::time_point next_text_at_{};  // the earliest the next may go
  std::string waiting_text_;
  bool text_waiting_ = false;
  bool text_flush_posted_ = false;

  // Platform thread only.
  Screen* screen_ = nullptr;
  LatticeDesktopViewRef view_ = nullptr;
  bool running_ = false;
  bool shut_down_ = false;
  PendingCallback next_frame_{};
  uint64_t next_frame_serial_ = 0;  // counts SetNextFrameCallback calls
  std::vector<PendingCallback> frame_shown_;  // the application's, waiting for a paint
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_ENGINE_H_
