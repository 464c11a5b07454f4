/*
 * Routes messages between the host on the platform thread and the application on its own thread.
 * Each send records its pending reply under mutex_, then posts a delivery task to the other side
 * through the stored poster. Host replies wait in host_replies_ by numeric id, application replies
 * wait in open_responses_ by heap-allocated handle, and app_open_responses_ holds the host ids the
 * application still owes. Deliveries copy what they need under mutex_ and run user code after
 * releasing it. Shutdown clears available_, and the send, respond and deliver paths check it
 * first.
 */
#include "embedding/standin/messenger.h"

#include <mutex>
#include <utility>

#include "embedding/standin/guarded_call.h"
#include "embedding/standin/output_streams.h"

// The response handle of one application message: only its address matters.
// The messenger never reads a handle it did not find in its table, so a stale
// or foreign handle is harmless.
struct LatticeDesktopMessageResponseHandle {
  // Drawn from the same counter as host response ids, so each handle gets a distinct value.
  uint64_t serial;
};

namespace lattice_standin {

Messenger::Messenger(Poster to_platform, Poster to_app)
    : to_platform_(std::move(to_platform)), to_app_(std::move(to_app)) {}

Messenger::~Messenger() = default;

Messenger* Messenger::AddRef() {
  references_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void Messenger::Release() {
  // fetch_sub returns the old count, so 1 means this call dropped the last reference; acq_rel
  // makes earlier writes by other holders visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

void Messenger::Lock() { api_lock_.lock(); }

void Messenger::Unlock() { api_lock_.unlock(); }

bool Messenger::IsAvailable() const {
  std::lock_guard<Mutex> lock(mutex_);
  return available_;
}

void Messenger::Shutdown() {
  std::map<uint64_t, HostReply> unanswered;
  std::map<const LatticeDesktopMessageResponseHandle*, OpenResponse> open;
  std::map<std::string, AppHandler> handlers;
  {
    // Holders answer under api_lock_ after checking availability; taking it
    // here means no answer is half-way through when the messenger closes.
    std::lock_guard<std::recursive_mutex> api(api_lock_);
    std::lock_guard<Mutex> lock(mutex_);
    // A second Shutdown returns here, so waiting host replies are answered only by the first.
    if (!available_) {
      return;
    }
    available_ = false;
    // With the posters gone nothing more can be queued; tasks already queued find available_ false
    // and stop.
    to_platform_ = nullptr;
    to_app_ = nullptr;
    host_callbacks_.clear();
    app_open_responses_.clear();
    // Swapping the tables out lets the replies run outside both locks; open and handlers are
    // destroyed on return, dropping their closures without calling them.
    unanswered.swap(host_replies_);
    open.swap(open_responses_);
    handlers.swap(app_handlers_);
  }
  // Every host send is answered once; whoever waits for one is told now that
  // nothing more will come, whatever an earlier reply threw.
  for (auto& [id, waiting] : unanswered) {
    GuardedCall("a host reply", [&] { waiting.reply(nullptr, 0, waiting.user_data); });
  }
}

bool Messenger::HostSend(const std::string& channel, const uint8_t* data, size_t size,
                         LatticeDesktopBinaryReply reply, void* user_data) {
  // Copied before locking; null data gives an empty message whatever size says.
  Bytes message(data, data + (data != nullptr ? size : 0));
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return false;
  }
  uint64_t response_id = 0;
  if (reply != nullptr) {
    // Ids start at 1, so 0 stays free to mean that no reply is wanted.
    response_id = next_response_id_++;
    host_replies_[response_id] = HostReply{reply, user_data};
  }
  // The task owns a copy of the channel and the bytes, so the caller may free its buffer once this
  // returns.
  bool posted = to_app_([this, channel, message = std::move(message), response_id] {
    DeliverToApp(channel, message, response_id);
  });
  if (!posted) {
    // Removing the entry keeps a refused send from ever calling reply; with id 0 nothing was
    // stored and nothing is erased.
    host_replies_.erase(response_id);
    return false;
  }
  return true;
}

void Messenger::HostSetCallback(const std::string& channel,
                                LatticeDesktopMessageCallback callback, void* user_data) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return;
  }
  if (callback == nullptr) {
    host_callbacks_.erase(channel);
  } else {
    host_callbacks_[channel] = HostCallback{callback, user_data};
  }
}

void Messenger::HostRespond(const LatticeDesktopMessageResponseHandle* handle,
                            const uint8_t* data, size_t size) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return;  // The engine is gone; so is whoever waited for this answer.
  }
  // Found by address in the messenger's own table, so the handle itself is never dereferenced.
  auto found = open_responses_.find(handle);
  if (found == open_responses_.end()) {
    WriteErrorLine("Lattice engine: ignoring a response for an unknown or already answered message.");
    return;
  }
  // Erased before the answer is posted, so a second response for the same handle takes the
  // unknown-handle path above.
  AppReply reply = std::move(found->second.reply);
  open_responses_.erase(found);
  Bytes answer(data, data + (data != nullptr ? size : 0));
  to_app_([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
}

void Messenger::AppSend(const std::string& channel, Bytes message, AppReply reply) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return;
  }
  to_platform_([this, channel, message = std::move(message), reply = std::move(reply)] {
    DeliverToHost(channel, message.data(), message.size(), reply);
  });
}

void Messenger::AppSendLent(const std::string& channel, const uint8_t* data, size_t size,
                            Task release, AppReply reply) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return;
  }
  // Only the pointer is captured: lent bytes are read in place on the platform thread, not copied.
  to_platform_([this, channel, data, size, release = std::move(release),
                reply = std::move(reply)] {
    DeliverToHost(channel, data, size, reply);
    if (release) {
      std::lock_guard<Mutex> lock(mutex_);
      // After Shutdown the release task is dropped instead of posted.
      if (available_) to_app_(release);
    }
  });
}

void Messenger::AppSetHandler(const std::string& channel, AppHandler handler) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!handler) {
    app_handlers_.erase(channel);
  } else {
    app_handlers_[channel] = std::move(handler);
  }
}

void Messenger::AppRespond(uint64_t response_id, Bytes answer) {
  // Id 0 returns before taking the lock, so answering a one-way message costs nothing.
  if (response_id == 0) {
    return;  // The host sent the message without waiting for an answer.
  }
  std::lock_guard<Mutex> lock(mutex_);
  if (!available_) {
    return;
  }
  // A count of 0 means the id is not owed: it was already answered or never delivered.
  if (app_open_responses_.erase(response_id) == 0) {
    WriteErrorLine("Lattice engine: the application answered a message twice; ignoring the second "
                   "answer.");
    return;
  }
  to_platform_([this, response_id, answer = std::move(answer)] {
    CompleteHostReply(response_id, answer);
  });
}

void Messenger::DeliverToHost(const std::string& channel, const uint8_t* data, size_t size,
                              AppReply reply) {
  HostCallback callback{};
  LatticeDesktopMessageResponseHandle* handle = nullptr;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (!available_) {
      return;
    }
    auto found = host_callbacks_.find(channel);
    // Example: an application send on a channel with no host callback gets Bytes() posted back to
    // its reply on the application thread.
    if (found == host_callbacks_.end()) {
      // Nobody listens on this channel: the sender still gets its answer.
      to_app_([reply = std::move(reply)] { reply(Bytes()); });
      return;
    }
    callback = found->second;
    // Heap-owned by open_responses_, so the handle's address stays stable until HostRespond or
    // Shutdown removes it.
    auto owned = std::make_unique<LatticeDesktopMessageResponseHandle>();
    owned->serial = next_response_id_++;
    handle = owned.get();
    open_responses_[handle] = OpenResponse{std::move(owned), std::move(reply)};
  }
  LatticeDesktopMessage incoming{};
  incoming.struct_size = sizeof(incoming);
  incoming.channel = channel.c_str();
  // An empty message reaches the host as a null pointer with size 0.
  incoming.message = size == 0 ? nullptr : data;
  incoming.message_size = size;
  incoming.response_handle = handle;
  // Called outside mutex_, so the host may call HostRespond from inside the callback.
  callback.callback(ref(), &incoming, callback.user_data);
}

void Messenger::DeliverToApp(const std::string& channel, const Bytes& message,
                             uint64_t response_id) {
  AppHandler handler;
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (!available_) {
      return;
    }
    auto found = app_handlers_.find(channel);
    if (found == app_handlers_.end()) {
      // No handler: the host's reply is completed empty on the platform thread; with id 0 nobody
      // waits, so nothing is posted.
      if (response_id != 0) {
        to_platform_([this, response_id] { CompleteHostReply(response_id, Bytes()); });
      }
      return;
    }
    handler = found->second;
    if (response_id != 0) {
      // Recorded before the handler runs, so an AppRespond made inside the handler finds the id.
      app_open_responses_.insert(response_id);
    }
  }
  handler(message, response_id);
}

void Messenger::CompleteHostReply(uint64_t response_id, const Bytes& answer) {
  HostReply waiting{};
  {
    std::lock_guard<Mutex> lock(mutex_);
    auto found = host_replies_.find(response_id);
    // A missing id was already completed or cleared by Shutdown, so nothing is called.
    if (found == host_replies_.end()) {
      return;
    }
    waiting = found->second;
    host_replies_.erase(found);
  }
  // An empty answer is passed as null with size 0, the same form Shutdown uses.
  waiting.reply(answer.empty() ? nullptr : answer.data(), answer.size(), waiting.user_data);
}

}  // namespace lattice_standin
