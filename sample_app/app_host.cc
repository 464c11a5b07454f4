/*
 * Bridges C++ callables to the engine's C API by giving the engine a number, not a pointer, as
 * user_data. Each number is recorded process-wide with the AppHost that issued it, and the static
 * trampolines RunReply, RunCallback and RunHandler look it up, so a number whose host has gone, or
 * that was already used, leads nowhere and does nothing. One-shot numbers for replies, tasks and
 * frame-shown callbacks sit in pending_ and are removed when run; handler numbers stay in
 * handlers_, with handler_numbers_ mapping each channel to its current one, until replaced,
 * cleared or the host is destroyed. User code runs through RunGuarded.
 */
#include "sample_app/app_host.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>

namespace sample_app {
namespace {

// Which AppHost each number it handed to the engine belongs to. Process-wide:
// the numbers stay unique even across hosts and engines.
struct Numbering {
  std::mutex mutex;
  // Starting at 1 keeps every issued user_data non-null, which SetHandler relies on since null
  // there means no handler.
  uint64_t next = 1;                    // guarded by mutex
  std::map<uint64_t, AppHost*> owners;  // guarded by mutex
};

Numbering& TheNumbering() {
  static auto* numbering = new Numbering();  // never destroyed: used until exit
  return *numbering;
}

uint64_t NewNumber(AppHost* owner) {
  Numbering& numbering = TheNumbering();
  std::lock_guard<std::mutex> lock(numbering.mutex);
  // Issuing and recording happen under one lock: the first call returns 1 and leaves next at 2.
  const uint64_t number = numbering.next++;
  numbering.owners[number] = owner;
  return number;
}

// Erasing an unknown number does nothing, so forgetting one twice is harmless.
void ForgetNumber(uint64_t number) {
  Numbering& numbering = TheNumbering();
  std::lock_guard<std::mutex> lock(numbering.mutex);
  numbering.owners.erase(number);
}

// Paired with AsNumber: the engine stores the pointer-sized value and hands it back to the
// trampolines.
void* AsUserData(uint64_t number) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
}

uint64_t AsNumber(void* user_data) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user_data));
}

// A null data pointer gives an empty Bytes whatever size says, e.g. (nullptr, 5) yields 0 bytes.
Bytes CopyOf(const uint8_t* data, size_t size) {
  return Bytes(data, data + (data != nullptr ? size : 0));
}

}  // namespace

AppHost::AppHost(const LatticeAppApi* api) : api_(api) {}

// Once every number is forgotten, later engine calls with them find no owner and return without
// touching this host.
AppHost::~AppHost() {
  for (const auto& [number, pending] : pending_) {
    ForgetNumber(number);
  }
  for (const auto& [number, handler] : handlers_) {
    ForgetNumber(number);
  }
}

// Must run inside a catch block, since the bare throw rethrows the exception being handled; the
// outer catch keeps any failure while building or printing the report from leaving this noexcept
// function.
void AppHost::ReportCurrentException(const char* what) noexcept {
  try {
    std::string reason = "an unknown exception";
    try {
      throw;
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    PrintError(std::string("sample app: ") + what + " failed: " + reason);
  } catch (...) {
    // Not even the report could be made.
  }
}

// Callers set either reply or callback and leave the other empty.
void* AppHost::Keep(ViewReply reply, Callback callback) {
  const uint64_t number = NewNumber(this);
  pending_[number] = Pending{std::move(reply), std::move(callback)};
  return AsUserData(number);
}

AppHost* AppHost::OwnerOf(void* user_data) {
  Numbering& numbering = TheNumbering();
  std::lock_guard<std::mutex> lock(numbering.mutex);
  auto found = numbering.owners.find(AsNumber(user_data));
  return found != numbering.owners.end() ? found->second : nullptr;
}

// The entry leaves pending_ before it runs, so a one-shot number runs at most once; a handler's or
// forgotten number returns nullptr and leaves *taken untouched.
AppHost* AppHost::TakePending(void* user_data, Pending* taken) {
  AppHost* owner = OwnerOf(user_data);
  if (owner == nullptr) {
    return nullptr;
  }
  auto found = owner->pending_.find(AsNumber(user_data));
  if (found == owner->pending_.end()) {
    return nullptr;  // a handler's number, not a one-shot callback's
  }
  *taken = std::move(found->second);
  owner->pending_.erase(found);
  ForgetNumber(AsNumber(user_data));
  return owner;
}

void AppHost::RunReply(const uint8_t* data, size_t size, void* user_data) {
  Pending taken;
  AppHost* owner = TakePending(user_data, &taken);
  if (owner != nullptr && taken.reply) {
    // A null data pointer reaches the reply as an empty view.
    owner->RunGuarded("a reply",
                      [&] { taken.reply(ByteView{data, data != nullptr ? size : 0}); });
  }
}

void AppHost::RunCallback(void* user_data) {
  Pending taken;
  AppHost* owner = TakePending(user_data, &taken);
  if (owner != nullptr && taken.callback) {
    owner->RunGuarded("a callback", taken.callback);
  }
}

void AppHost::RunHandler(const uint8_t* data, size_t size, uint64_t response_id, void* user_data) {
  AppHost* owner = OwnerOf(user_data);
  if (owner == nullptr) {
    return;
  }
  auto found = owner->handlers_.find(AsNumber(user_data));
  if (found == owner->handlers_.end()) {
    return;
  }
  // A copy: the handler may replace or remove itself while it runs.
  Handler handler = found->second;
  const bool answered =
      owner->RunGuarded("a message handler", [&] { handler(CopyOf(data, size), response_id); });
  // A response_id of 0 means no answer is expected, so nothing is sent then.
  if (!answered && response_id != 0) {
    // The host still waits for its one answer.
    owner->Respond(response_id, Bytes());
  }
}

// The answer is copied into Bytes before the reply runs, so the reply may keep it after the
// engine's buffer is gone.
void AppHost::Send(const std::string& channel, const Bytes& message, Reply reply) {
  ViewReply copying;
  if (reply) {
    copying = [reply = std::move(reply)](ByteView answer) {
      reply(CopyOf(answer.data, answer.size));
    };
  }
  SendViewingAnswer(channel, message, std::move(copying));
}

void AppHost::SendViewingAnswer(const std::string& channel, const Bytes& message,
                                ViewReply reply) {
  // An empty message is sent as a null pointer with size 0.
  void* number = Keep(std::move(reply), nullptr);
  api_->send(api_->host, channel.c_str(), message.empty() ? nullptr : message.data(),
             message.size(), RunReply, number);
}

void AppHost::SendLentViewingAnswer(const std::string& channel, const Bytes& message,
                                    ViewReply reply) {
  // send_lent is used only when the struct the engine filled reaches past that field and the
  // pointer is set; a smaller struct or a null pointer falls back to the copying send.
  const bool can_lend = api_->struct_size >= offsetof(LatticeAppApi, send_lent) +
                                                 sizeof(api_->send_lent) &&
                        api_->send_lent != nullptr;
  if (!can_lend) {
    return SendViewingAnswer(channel, message, std::move(reply));
  }
  void* number = Keep(std::move(reply), nullptr);
  api_->send_lent(api_->host, channel.c_str(), message.empty() ? nullptr : message.data(),
                  message.size(), nullptr, nullptr, RunReply, number);
}

void AppHost::SetHandler(const std::string& channel, Handler handler) {
  void* number = nullptr;
  // An empty handler clears the channel: set_handler then gets null for both the function and
  // user_data.
  if (handler) {
    const uint64_t fresh = NewNumber(this);
    handlers_[fresh] = std::move(handler);
    number = AsUserData(fresh);
  }
  // The engine lets go of the earlier handler before it is forgotten.
  api_->set_handler(api_->host, channel.c_str(), number != nullptr ? RunHandler : nullptr, number);
  // The earlier number is forgotten only after set_handler returns, so it stays valid while the
  // engine may still hold it.
  auto previous = handler_numbers_.find(channel);
  if (previous != handler_numbers_.end()) {
    ForgetNumber(previous->second);
    handlers_.erase(previous->second);
    handler_numbers_.erase(previous);
  }
  if (number != nullptr) {
    handler_numbers_[channel] = AsNumber(number);
  }
}

void AppHost::Respond(uint64_t response_id, const Bytes& answer) {
  api_->respond(api_->host, response_id, answer.empty() ? nullptr : answer.data(), answer.size());
}

void AppHost::SetText(const std::string& text) { api_->set_text(api_->host, text.c_str()); }

void AppHost::CloseWindow() { api_->close_window(api_->host); }

// PostTask and OnFrameShown share RunCallback, and their numbers are one-shot like replies.
void AppHost::PostTask(uint32_t delay_ms, Callback task) {
  api_->post_task(api_->host, delay_ms, RunCallback, Keep(nullptr, std::move(task)));
}

void AppHost::OnFrameShown(Callback callback) {
  api_->on_frame_shown(api_->host, RunCallback, Keep(nullptr, std::move(callback)));
}

void AppHost::Print(const std::string& line) { api_->print(api_->host, line.c_str()); }

void AppHost::PrintError(const std::string& line) { api_->print_error(api_->host, line.c_str()); }

}  // namespace sample_app
