/*
 * Implements the Engine. AppCalls turns the application's C interface table into calls on the
 * Messenger, the Screen and the two threads. Engine methods then pass work between the application
 * thread (app_thread_) and the platform queue. The constructor fills api_ and a null-terminated
 * argv array, Run starts the entry function, and Shutdown tears everything down, stopping the
 * application thread before anything else and unloading the library last. Application text is
 * throttled to one per frame interval. The next-frame callback is matched to its registration by a
 * serial number, and frame-shown callbacks are queued behind the application's earlier screen
 * requests.
 */
#include "embedding/standin/engine.h"

#include <chrono>
#include <utility>

#include "embedding/standin/guarded_call.h"
#include "embedding/standin/output_streams.h"

// The application's handle on its engine, passed back with every call.
struct LatticeAppHost {
  // Set to the owning engine at construction; this object is what the application receives as
  // api_.host.
  lattice_standin::Engine* engine;
};

namespace lattice_standin {

// The functions of the application interface table. All run on the
// application thread; nothing they meet may throw into the application's C.
struct AppCalls {
  // Assumes `host` is the api_.host this engine handed out; there is no null check.
  static Engine& Of(LatticeAppHost* host) { return *host->engine; }

  // A null reply becomes a callable that discards the bytes, so the messenger always gets
  // something it can call. An empty reply reaches the application as a null pointer with size 0,
  // as in reply(nullptr, 0, user_data).
  static Messenger::AppReply Answer(LatticeAppReply reply, void* user_data) {
    if (reply == nullptr) {
      return [](const Messenger::Bytes&) {};
    }
    return [reply, user_data](const Messenger::Bytes& bytes) {
      reply(bytes.empty() ? nullptr : bytes.data(), bytes.size(), user_data);
    };
  }

  static void Send(LatticeAppHost* host, const char* channel, const uint8_t* data, size_t size,
                   LatticeAppReply reply, void* user_data) {
    GuardedCall("the application's send", [&] {
      // A null channel becomes "". A null data pointer counts as size 0 whatever `size` says, so
      // the range is never read through null.
      Of(host).messenger().AppSend(channel != nullptr ? channel : "",
                                   Messenger::Bytes(data, data + (data != nullptr ? size : 0)),
                                   Answer(reply, user_data));
    });
  }

  static void SendLent(LatticeAppHost* host, const char* channel, const uint8_t* data,
                       size_t size, LatticeAppRelease release, void* release_data,
                       LatticeAppReply reply, void* user_data) {
    GuardedCall("the application's send_lent", [&] {
      // The data is passed as the pointer the application lent, not as built bytes. `released`
      // stays an empty Task when the application gave no release function.
      Task released;
      if (release != nullptr) {
        released = [release, release_data] { release(release_data); };
      }
      Of(host).messenger().AppSendLent(channel != nullptr ? channel : "", data,
                                       data != nullptr ? size : 0, std::move(released),
                                       Answer(reply, user_data));
    });
  }

  static void SetHandler(LatticeAppHost* host, const char* channel,
                         LatticeAppMessageHandler handler, void* user_data) {
    GuardedCall("the application's set_handler", [&] {
      // A null handler leaves `wrapped` empty, and it is passed on that way. Empty incoming bytes
      // reach the handler as a null pointer.
      Messenger::AppHandler wrapped;
      if (handler != nullptr) {
        wrapped = [handler, user_data](const Messenger::Bytes& bytes, uint64_t response_id) {
          handler(bytes.empty() ? nullptr : bytes.data(), bytes.size(), response_id, user_data);
        };
      }
      Of(host).messenger().AppSetHandler(channel != nullptr ? channel : "", std::move(wrapped));
    });
  }

  static void Respond(LatticeAppHost* host, uint64_t response_id, const uint8_t* data,
                      size_t size) {
    GuardedCall("the application's respond", [&] {
      Of(host).messenger().AppRespond(response_id,
                                      Messenger::Bytes(data, data + (data != nullptr ? size : 0)));
    });
  }

  static void SetText(LatticeAppHost* host, const char* text) {
    GuardedCall("the application's set_text",
                [&] { Of(host).SetText(text != nullptr ? text : ""); });
  }

  static void CloseWindow(LatticeAppHost* host) {
    GuardedCall("the application's close_window", [&] { Of(host).RequestClose(); });
  }

  static void PostTask(LatticeAppHost* host, uint32_t delay_ms, LatticeAppTask task,
                       void* user_data) {
    // A null task is dropped before the engine is touched, so nothing is posted for it.
    if (task == nullptr) {
      return;
    }
    GuardedCall("the application's post_task", [&] {
      // The delay is posted on the application thread in whole milliseconds; a delay_ms of 0
      // passes a zero delay.
      Of(host).app_thread_.Post([task, user_data] { task(user_data); },
                                std::chrono::milliseconds(delay_ms));
    });
  }

  static void OnFrameShown(LatticeAppHost* host, LatticeAppTask callback, void* user_data) {
    if (callback == nullptr) {
      return;
    }
    GuardedCall("the application's on_frame_shown",
                [&] { Of(host).AddFrameShownCallback(callback, user_data); });
  }

  // The host is unused here, so printing does not depend on engine state.
  static void Print(LatticeAppHost*, const char* line) {
    GuardedCall("the application's print", [&] { WriteOutputLine(line != nullptr ? line : ""); });
  }

  static void PrintError(LatticeAppHost*, const char* line) {
    GuardedCall("the application's print_error",
                [&] { WriteErrorLine(line != nullptr ? line : ""); });
  }
};

// The messenger gets two posting functions, one per thread. Textures ask for frames through
// ScheduleFrame. Registrars read view_ through a lambda because view_ is only set by Run.
Engine::Engine(LatticeAppEntry entry, std::vector<std::string> arguments,
               std::function<void()> unload)
    : entry_(entry),
      arguments_(std::move(arguments)),
      unload_(std::move(unload)),
      app_host_(new LatticeAppHost{this}),
      messenger_(new Messenger([this](Task task) { return platform_queue_.Post(std::move(task)); },
                               [this](Task task) { return app_thread_.Post(std::move(task)); })),
      textures_([this] { ScheduleFrame(); }),
      registrars_(messenger_->ref(), textures_.ref(), [this] { return view_; }) {
  // argv_ points into the strings held by arguments_, so arguments_ must not change afterwards.
  // With two arguments, argv_ is {a0, a1, nullptr} and the entry receives argc 2.
  for (const std::string& argument : arguments_) {
    argv_.push_back(argument.c_str());
  }
  argv_.push_back(nullptr);
  // The table records its own size. The function pointers below are fixed for the engine's
  // lifetime.
  api_.struct_size = sizeof(api_);
  api_.host = app_host_.get();
  api_.send = AppCalls::Send;
  api_.send_lent = AppCalls::SendLent;
  api_.set_handler = AppCalls::SetHandler;
  api_.respond = AppCalls::Respond;
  api_.set_text = AppCalls::SetText;
  api_.close_window = AppCalls::CloseWindow;
  api_.post_task = AppCalls::PostTask;
  api_.on_frame_shown = AppCalls::OnFrameShown;
  api_.print = AppCalls::Print;
  api_.print_error = AppCalls::PrintError;
}

Engine::~Engine() {
  // Shutdown runs first, so the application thread has stopped before the engine gives back its
  // messenger reference.
  Shutdown();
  messenger_->Release();
}

void Engine::Run(Screen* screen, LatticeDesktopViewRef view) {
  // A second Run, or a Run after Shutdown, does nothing; an engine is never restarted.
  if (running_ || shut_down_) {
    return;
  }
  screen_ = screen;
  view_ = view;
  running_ = true;
  // The entry function runs before anything queued for the application, so
  // that messages the host sent early find the handlers it installs.
  app_thread_.Start([this] { entry_(&api_, static_cast<int>(arguments_.size()), argv_.data()); });
}

void Engine::Shutdown() {
  if (shut_down_) {
    return;
  }
  shut_down_ = true;
  // The application thread stops first, so no application code runs while the rest is torn down.
  // The library is unloaded only after every other step.
  app_thread_.Stop();
  platform_queue_.Close();
  messenger_->Shutdown();
  registrars_.DestroyAll();
  frame_shown_.clear();
  next_frame_ = PendingCallback{};
  screen_ = nullptr;
  view_ = nullptr;
  running_ = false;
  // unload_ is cleared after its single call, which drops the lambda and with it this engine's
  // hold on the library.
  if (unload_) {
    unload_();
    unload_ = nullptr;
  }
}

void Engine::SetNextFrameCallback(LatticeDesktopVoidCallback callback, void* user_data) {
  // Each registration bumps the serial. Example: a callback is set (serial 1), a frame is drawn
  // and posts a run for serial 1, and the callback is set again (serial 2) before that run
  // happens. The posted run then does nothing, and the new callback waits for a frame of its own.
  next_frame_ = PendingCallback{callback, user_data};
  ++next_frame_serial_;
}

void Engine::ReloadSystemFonts() {
  if (screen_ != nullptr) {
    screen_->ReloadFonts();
  }
}

void Engine::OnFrameDrawn() {
  if (screen_ != nullptr) {
    size_t width = 0;
    size_t height = 0;
    screen_->FrameSize(&width, &height);
    // Textures are pulled at the current frame size on each drawn frame.
    textures_.PullFrames(width, height);
  }
  if (next_frame_.callback != nullptr) {
    // Run from the message loop rather than from inside the drawing code: the
    // callback typically shows windows, which draws again. It stays stored
    // until then, so that replacing it in between still counts.
    platform_queue_.Post([this, serial = next_frame_serial_] { RunNextFrameCallback(serial); });
  }
}

void Engine::RunNextFrameCallback(uint64_t serial) {
  if (serial != next_frame_serial_ || next_frame_.callback == nullptr) {
    return;  // replaced, cleared or already called since that frame
  }
  // The callback is copied and cleared before it is called, so the callback can register a new
  // next-frame callback without having it wiped.
  PendingCallback next = next_frame_;
  next_frame_ = PendingCallback{};
  next.callback(next.user_data);
}

void Engine::OnFrameShown() {
  std::vector<PendingCallback> waiting;
  // Swapping empties the list before posting. Callbacks registered afterwards wait for the next
  // paint, and each one here runs on the application thread.
  waiting.swap(frame_shown_);
  for (const PendingCallback& pending : waiting) {
    app_thread_.Post([pending] { pending.callback(pending.user_data); });
  }
}

void Engine::ScheduleFrame() {
  // exchange returns the earlier value. If a frame is already queued, this request shares it. The
  // flag is cleared inside the task before RequestFrame, so a later call queues a fresh request.
  if (frame_scheduled_.exchange(true)) {
    return;
  }
  platform_queue_.Post([this] {
    frame_scheduled_ = false;
    if (screen_ != nullptr) {
      screen_->RequestFrame();
    }
  });
}

void Engine::SetText(std::string text) {
  // Only the latest text is kept. A flush already posted will send whatever is waiting when it
  // runs.
  waiting_text_ = std::move(text);
  text_waiting_ = true;
  if (!text_flush_posted_) {
    FlushTextWhenDue();
  }
  // Otherwise it goes with the flush already on its way.
}

void Engine::FlushTextWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  // Example with a 16 ms interval: a text is sent at t=0, so the next is due at t=16. A text set
  // at t=5 posts a wake for 11 ms later. A text set at t=8 only replaces the waiting one, and the
  // t=16 wake sends the t=8 text.
  if (now >= next_text_at_) {
    FlushText();
    return;
  }
  // A close or frame-shown request may have sent a text since this was
  // planned, moving the due time: a flush that wakes too early waits again.
  text_flush_posted_ = true;
  // Rounding up with ceil keeps the wake from landing before the due time; for example, 10.4 ms
  // becomes 11 ms.
  app_thread_.Post(
      [this] {
        // The flag is cleared before re-checking, so FlushTextWhenDue can post another wake if it
        // is still early.
        text_flush_posted_ = false;
        if (text_waiting_) {
          FlushTextWhenDue();
        }
      },
      std::chrono::ceil<std::chrono::milliseconds>(next_text_at_ - now));
}

void Engine::FlushText() {
  if (!text_waiting_) {
    return;
  }
  text_waiting_ = false;
  // The next due time is measured from this send, not from when the text was set.
  next_text_at_ = std::chrono::steady_clock::now() + frame_interval_;
  platform_queue_.Post([this, text = std::move(waiting_text_)] {
    if (screen_ != nullptr) {
      screen_->SetText(text);
    }
  });
  // The string was moved into the task; clear leaves it in a known empty state for the next
  // SetText.
  waiting_text_.clear();
}

void Engine::RequestClose() {
  // Any waiting text is posted before the close, so the Screen receives it first.
  FlushText();
  platform_queue_.Post([this] {
    if (screen_ != nullptr) {
      screen_->RequestClose();
    }
  });
}

void Engine::AddFrameShownCallback(LatticeAppTask callback, void* user_data) {
  // Queued behind the application's earlier screen requests: only a paint
  // after they took effect counts.
  FlushText();
  // The list is only touched on the platform thread, so the callback is added inside the posted
  // task. A frame is requested because the last paint may already be over.
  platform_queue_.Post([this, callback, user_data] {
    frame_shown_.push_back(PendingCallback{callback, user_data});
    if (screen_ != nullptr) {
      screen_->RequestFrame();
    }
  });
}

}  // namespace lattice_standin
