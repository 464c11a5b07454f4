#include "sample_app/app_host.h"

#include <utility>

namespace sample_app {

struct AppHost::Pending {
  AppHost* owner;
  Reply reply;
  Callback callback;
};

AppHost::AppHost(const LatticeAppApi* api) : api_(api) {}

AppHost::~AppHost() = default;

AppHost::Pending* AppHost::Keep(Reply reply, Callback callback) {
  auto pending = std::make_unique<Pending>(Pending{this, std::move(reply), std::move(callback)});
  Pending* raw = pending.get();
  pending_[raw] = std::move(pending);
  return raw;
}

void AppHost::RunReply(const uint8_t* data, size_t size, void* user_data) {
  auto* pending = static_cast<Pending*>(user_data);
  AppHost* owner = pending->owner;
  auto found = owner->pending_.find(pending);
  if (found == owner->pending_.end()) {
    return;
  }
  std::unique_ptr<Pending> taken = std::move(found->second);
  owner->pending_.erase(found);
  taken->reply(Bytes(data, data + (data != nullptr ? size : 0)));
}

void AppHost::RunCallback(void* user_data) {
  auto* pending = static_cast<Pending*>(user_data);
  AppHost* owner = pending->owner;
  auto found = owner->pending_.find(pending);
  if (found == owner->pending_.end()) {
    return;
  }
  std::unique_ptr<Pending> taken = std::move(found->second);
  owner->pending_.erase(found);
  taken->callback();
}

void AppHost::RunHandler(const uint8_t* data, size_t size, uint64_t response_id,
                         void* user_data) {
  (*static_cast<Handler*>(user_data))(Bytes(data, data + (data != nullptr ? size : 0)),
                                      response_id);
}

void AppHost::Send(const std::string& channel, const Bytes& message, Reply reply) {
  Pending* pending = Keep(std::move(reply), nullptr);
  api_->send(api_->host, channel.c_str(), message.empty() ? nullptr : message.data(),
             message.size(), RunReply, pending);
}

void AppHost::SetHandler(const std::string& channel, Handler handler) {
  if (!handler) {
    api_->set_handler(api_->host, channel.c_str(), nullptr, nullptr);
    handlers_.erase(channel);
    return;
  }
  auto stored = std::make_unique<Handler>(std::move(handler));
  api_->set_handler(api_->host, channel.c_str(), RunHandler, stored.get());
  handlers_[channel] = std::move(stored);
}

void AppHost::Respond(uint64_t response_id, const Bytes& answer) {
  api_->respond(api_->host, response_id, answer.empty() ? nullptr : answer.data(), answer.size());
}

void AppHost::SetText(const std::string& text) { api_->set_text(api_->host, text.c_str()); }

void AppHost::CloseWindow() { api_->close_window(api_->host); }

void AppHost::PostTask(uint32_t delay_ms, Callback task) {
  api_->post_task(api_->host, delay_ms, RunCallback, Keep(nullptr, std::move(task)));
}

void AppHost::OnFrameShown(Callback callback) {
  api_->on_frame_shown(api_->host, RunCallback, Keep(nullptr, std::move(callback)));
}

void AppHost::Print(const std::string& line) { api_->print(api_->host, line.c_str()); }

void AppHost::PrintError(const std::string& line) { api_->print_error(api_->host, line.c_str()); }

}  // namespace sample_app
