// Test helper: a recording stand-in for the engine's side of the
// application interface (embedding/standin/lattice_app.h). Whatever the
// application hands over is kept, and callbacks run only when a test says
// so. Single-threaded.
#ifndef SAMPLE_APP_FAKE_APP_API_H_
#define SAMPLE_APP_FAKE_APP_API_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "embedding/standin/lattice_app.h"
#include "sample_app/app_host.h"

namespace sample_app {

// `api.host` points at the FakeEngine itself, so each captureless function in the table gets its
// engine back through Of.
struct FakeEngine {
  struct Sent {
    std::string channel;
    Bytes message;
    LatticeAppReply reply;
    void* user_data;
    const uint8_t* lent = nullptr;  // the application's own bytes, when lent
  };
  struct Later {
    uint32_t delay;
    LatticeAppTask task;
    void* user_data;
  };

  std::vector<Sent> sent;
  std::map<std::string, std::pair<LatticeAppMessageHandler, void*>> handlers;
  std::vector<std::pair<uint64_t, Bytes>> responses;
  std::vector<std::string> texts;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<Later> tasks;
  std::vector<std::pair<LatticeAppTask, void*>> frame_waiters;
  int closes = 0;
  // Value-initialised, so any table member not set below is null.
  LatticeAppApi api{};

  static FakeEngine* Of(LatticeAppHost* host) { return reinterpret_cast<FakeEngine*>(host); }

  FakeEngine() {
    // The full size; a test can shrink it to mimic an engine with a shorter table.
    api.struct_size = sizeof(api);
    api.host = reinterpret_cast<LatticeAppHost*>(this);
    api.send = [](LatticeAppHost* host, const char* channel, const uint8_t* data, size_t size,
                  LatticeAppReply reply, void* user_data) {
      Of(host)->sent.push_back({channel, Bytes(data, data + size), reply, user_data});
    };
    api.send_lent = [](LatticeAppHost* host, const char* channel, const uint8_t* data,
                       size_t size, LatticeAppRelease, void*, LatticeAppReply reply,
                       void* user_data) {
      // Records the lent pointer; the release function and its data are ignored and never called.
      Of(host)->sent.push_back({channel, Bytes(data, data + size), reply, user_data, data});
    };
    api.set_handler = [](LatticeAppHost* host, const char* channel,
                         LatticeAppMessageHandler handler, void* user_data) {
      Of(host)->handlers[channel] = {handler, user_data};
    };
    api.respond = [](LatticeAppHost* host, uint64_t id, const uint8_t* data, size_t size) {
      Of(host)->responses.emplace_back(id, Bytes(data, data + size));
    };
    api.set_text = [](LatticeAppHost* host, const char* text) { Of(host)->texts.push_back(text); };
    api.close_window = [](LatticeAppHost* host) { ++Of(host)->closes; };
    api.post_task = [](LatticeAppHost* host, uint32_t delay, LatticeAppTask task, void* data) {
      Of(host)->tasks.push_back({delay, task, data});
    };
    api.on_frame_shown = [](LatticeAppHost* host, LatticeAppTask task, void* data) {
      Of(host)->frame_waiters.emplace_back(task, data);
    };
    api.print = [](LatticeAppHost* host, const char* line) { Of(host)->out.push_back(line); };
    api.print_error = [](LatticeAppHost* host, const char* line) {
      Of(host)->err.push_back(line);
    };
  }

  // `index` must name a recorded send; an empty answer is passed as a null pointer with size 0.
  void Answer(size_t index, const Bytes& answer) {
    sent[index].reply(answer.empty() ? nullptr : answer.data(), answer.size(),
                      sent[index].user_data);
  }
  void ShowFrame() {
    // Moved out first, so a waiter registered while these run waits for the next ShowFrame instead
    // of running now.
    auto waiting = std::move(frame_waiters);
    frame_waiters.clear();
    for (auto& [task, data] : waiting) {
      task(data);
    }
  }
  void RunTasks() {
    // Same as ShowFrame: tasks posted while these run are kept for the next RunTasks.
    auto due = std::move(tasks);
    tasks.clear();
    for (Later& later : due) {
      later.task(later.user_data);
    }
  }
};

}  // namespace sample_app

#endif  // SAMPLE_APP_FAKE_APP_API_H_
