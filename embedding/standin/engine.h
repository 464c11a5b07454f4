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
// States: created (the host may already get the messenger and registrars and
// send messages, which wait), running (after Run), shut down (after Shutdown:
// the application thread has stopped, queued work is dropped, host replies
// still waiting have been answered empty, every registrar has ended, the
// messenger is unavailable and the application library is unloaded).
// The engine holds one reference to its messenger and gives it back when it
// is destroyed; the messenger itself may live on in other holders.
#ifndef EMBEDDING_STANDIN_ENGINE_H_
#define EMBEDDING_STANDIN_ENGINE_H_

#include <functional>
#include <memory>
#include <mutex>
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

  void SetNextFrameCallback(LatticeDesktopVoidCallback callback, void* user_data);
  void ReloadSystemFonts();

  // Called by the view on the platform thread.
  void OnFrameDrawn();
  void OnFrameShown();

 private:
  friend struct AppCalls;

  struct PendingCallback {
    LatticeDesktopVoidCallback callback;
    void* user_data;
  };

  // The application's requests, arriving on the application thread.
  void SetText(std::string text);
  void RequestClose();
  void AddFrameShownCallback(LatticeAppTask callback, void* user_data);

  LatticeAppEntry entry_;
  std::vector<std::string> arguments_;
  std::vector<const char*> argv_;
  std::function<void()> unload_;
  std::unique_ptr<LatticeAppHost> app_host_;
  LatticeAppApi api_{};

  TaskQueue platform_queue_;
  EventLoopThread app_thread_;
  Messenger* messenger_;  // one reference held
  TextureRegistrar textures_;
  PluginRegistrars registrars_;

  // Platform thread only.
  Screen* screen_ = nullptr;
  LatticeDesktopViewRef view_ = nullptr;
  bool running_ = false;
  bool shut_down_ = false;
  PendingCallback next_frame_{};

  std::mutex frame_mutex_;
  std::vector<PendingCallback> frame_shown_;  // guarded by frame_mutex_ (application callbacks)
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_ENGINE_H_
