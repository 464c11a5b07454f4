/*
 * Implements FakeMessenger and the exported messenger functions, which turn a handle back into its
 * FakeMessenger and forward to an On* method that records under state_mutex_. Deliver and
 * AnswerSend copy what they need under that mutex and call out only after releasing it. The mutex
 * is not recursive, so a callback that re-enters (sending a response, changing a callback) would
 * otherwise deadlock. Response handles live on the heap so their addresses stay fixed, and
 * open_handles_ tracks the ones not yet answered. Lock and Unlock use a separate recursive mutex,
 * so they never contend with the recording state.
 */
#include "embedding/fake/fake_messenger.h"

#include <iterator>
#include <utility>

// The fake's response handles; opaque to the code under test.
struct LatticeDesktopMessageResponseHandle {
  // Set at issue to the number of handles held plus one; the fake itself compares handles only by
  // address, never by id.
  uint64_t id;
};

namespace lattice_fake {

FakeMessenger::FakeMessenger() = default;
FakeMessenger::~FakeMessenger() = default;

// The handle is this object's address; the struct type stays incomplete.
LatticeDesktopMessengerRef FakeMessenger::ref() {
  return reinterpret_cast<LatticeDesktopMessengerRef>(this);
}

FakeMessenger* FakeMessenger::FromRef(LatticeDesktopMessengerRef messenger) {
  return reinterpret_cast<FakeMessenger*>(messenger);
}

const LatticeDesktopMessageResponseHandle* FakeMessenger::Deliver(
    const std::string& channel, const std::vector<uint8_t>& message) {
  // Copied out so the callback runs with state_mutex_ released; the callback may replace or remove
  // this very registration.
  Registration registration{};
  const LatticeDesktopMessageResponseHandle* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = callbacks_.find(channel);
    if (it == callbacks_.end()) {
      return nullptr;
    }
    registration = it->second;
    // The handle is marked open before delivery, so a response sent from inside the callback is
    // recorded as known_handle. The unique_ptr keeps its address stable while ClearRecords erases
    // other entries.
    handles_.push_back(std::make_unique<LatticeDesktopMessageResponseHandle>(
        LatticeDesktopMessageResponseHandle{handles_.size() + 1}));
    handle = handles_.back().get();
    open_handles_.insert(handle);
  }
  // Points into `channel` and `message`, so the record is valid only for the duration of the
  // callback.
  LatticeDesktopMessage record{};
  record.struct_size = sizeof(record);
  record.channel = channel.c_str();
  record.message = message.data();
  record.message_size = message.size();
  record.response_handle = handle;
  registration.callback(ref(), &record, registration.user_data);
  return handle;
}

bool FakeMessenger::AnswerSend(size_t index, const uint8_t* data, size_t size) {
  PendingReply pending{};
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Entries are never removed, so `index` counts every accepted send with a reply, answered ones
    // included.
    if (index >= pending_replies_.size() || pending_replies_[index].answered) {
      return false;
    }
    // Marked under the lock before calling out, so a second AnswerSend for the same index, even
    // one made from inside the reply, returns false.
    pending_replies_[index].answered = true;
    pending = pending_replies_[index];
  }
  pending.reply(data, size, pending.user_data);
  return true;
}

void FakeMessenger::ClearRecords() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  sent_.clear();
  responses_.clear();
  callback_changes_.clear();
  // Keeps only handles still open. Example: handles 1, 2 and 3 issued and 2 answered leaves 1 and
  // 3, so a late response to 1 still counts as known.
  for (auto it = handles_.begin(); it != handles_.end();) {
    it = open_handles_.count(it->get()) != 0 ? std::next(it) : handles_.erase(it);
  }
}

void FakeMessenger::set_refuse_sends(bool refuse) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  refuse_sends_ = refuse;
}

void FakeMessenger::set_available(bool available) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  available_ = available;
}

void FakeMessenger::set_null_lock_token(bool null_token) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  null_lock_token_ = null_token;
}

std::vector<FakeMessenger::SentMessage> FakeMessenger::sent() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return sent_;
}

std::vector<FakeMessenger::Response> FakeMessenger::responses() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return responses_;
}

std::vector<FakeMessenger::CallbackChange> FakeMessenger::callback_changes() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return callback_changes_;
}

bool FakeMessenger::HasCallback(const std::string& channel) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return callbacks_.count(channel) != 0;
}

size_t FakeMessenger::unanswered_sends() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  size_t count = 0;
  for (const PendingReply& pending : pending_replies_) {
    count += pending.answered ? 0 : 1;
  }
  return count;
}

int FakeMessenger::outstanding_references() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return references_;
}

int FakeMessenger::lock_calls() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return lock_calls_;
}

int FakeMessenger::unlock_calls() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return unlock_calls_;
}

bool FakeMessenger::OnSend(const char* channel, const uint8_t* message, size_t size,
                           LatticeDesktopBinaryReply reply, void* user_data) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  std::vector<uint8_t> bytes;
  // A null message is recorded as empty bytes whatever `size` says.
  if (message != nullptr) {
    bytes.assign(message, message + size);
  }
  // Refused sends are recorded too. A refused send never becomes a pending reply, so AnswerSend
  // indices skip it.
  sent_.push_back(SentMessage{channel, std::move(bytes), reply != nullptr, refuse_sends_});
  if (refuse_sends_) {
    return false;
  }
  if (reply != nullptr) {
    pending_replies_.push_back(PendingReply{reply, user_data, false});
  }
  return true;
}

void FakeMessenger::OnSendResponse(const LatticeDesktopMessageResponseHandle* handle,
                                   const uint8_t* data, size_t size) {
  bool under_lock = false;
  // On a recursive mutex try_lock succeeds for the owning thread; lock_depth_ then shows whether
  // that thread took it through Lock. If another thread holds it, try_lock fails and under_lock
  // stays false.
  if (messenger_lock_.try_lock()) {
    under_lock = lock_depth_ > 0 && lock_owner_ == std::this_thread::get_id();
    messenger_lock_.unlock();
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  // erase returns 1 only the first time an issued, unanswered handle is answered; a repeat or
  // foreign handle records false.
  Response response{handle, {}, data == nullptr, under_lock, open_handles_.erase(handle) == 1};
  if (data != nullptr) {
    response.data.assign(data, data + size);
  }
  responses_.push_back(std::move(response));
}

void FakeMessenger::OnSetCallback(const char* channel, LatticeDesktopMessageCallback callback,
                                  void* user_data) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  callback_changes_.push_back(CallbackChange{channel, callback, user_data});
  // A null callback removes the registration, so a later Deliver on that channel returns null.
  if (callback == nullptr) {
    callbacks_.erase(channel);
  } else {
    callbacks_[channel] = Registration{callback, user_data};
  }
}

void FakeMessenger::OnAddRef() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  ++references_;
}

void FakeMessenger::OnRelease() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // May go below zero when Release calls outnumber AddRef calls.
  --references_;
}

bool FakeMessenger::OnIsAvailable() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return available_;
}

LatticeDesktopMessengerLockToken FakeMessenger::OnLock() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++lock_calls_;
    // The call is counted but no lock is taken, so the matching Unlock finds nothing to release.
    if (null_lock_token_) {
      return nullptr;
    }
  }
  // Blocks with state_mutex_ already released, so other threads keep recording while this one
  // waits.
  messenger_lock_.lock();
  lock_owner_ = std::this_thread::get_id();
  ++lock_depth_;
  return this;
}

void FakeMessenger::OnUnlock() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++unlock_calls_;
  }
  // If another thread holds the lock, Unlock only counts. Example: Lock, Lock, Unlock leaves the
  // depth at 1 and the mutex still held once.
  if (messenger_lock_.try_lock()) {
    bool held = lock_depth_ > 0 && lock_owner_ == std::this_thread::get_id();
    if (held) {
      --lock_depth_;
      messenger_lock_.unlock();  // the Lock() acquisition
    }
    messenger_lock_.unlock();  // the try_lock above
  }
}

}  // namespace lattice_fake

// ---- The embedding interface's messenger functions -------------------------------

using lattice_fake::FakeMessenger;

bool LatticeDesktopMessengerSend(LatticeDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  // No reply function is passed, so no pending reply is created.
  return FakeMessenger::FromRef(messenger)->OnSend(channel, message, message_size, nullptr,
                                                   nullptr);
}

bool LatticeDesktopMessengerSendWithReply(LatticeDesktopMessengerRef messenger,
                                          const char* channel, const uint8_t* message,
                                          size_t message_size, LatticeDesktopBinaryReply reply,
                                          void* user_data) {
  return FakeMessenger::FromRef(messenger)->OnSend(channel, message, message_size, reply,
                                                   user_data);
}

void LatticeDesktopMessengerSendResponse(LatticeDesktopMessengerRef messenger,
                                         const LatticeDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  FakeMessenger::FromRef(messenger)->OnSendResponse(handle, data, data_length);
}

void LatticeDesktopMessengerSetCallback(LatticeDesktopMessengerRef messenger, const char* channel,
                                        LatticeDesktopMessageCallback callback, void* user_data) {
  FakeMessenger::FromRef(messenger)->OnSetCallback(channel, callback, user_data);
}

LatticeDesktopMessengerRef LatticeDesktopMessengerAddRef(LatticeDesktopMessengerRef messenger) {
  FakeMessenger::FromRef(messenger)->OnAddRef();
  // The same handle is returned.
  return messenger;
}

void LatticeDesktopMessengerRelease(LatticeDesktopMessengerRef messenger) {
  FakeMessenger::FromRef(messenger)->OnRelease();
}

bool LatticeDesktopMessengerIsAvailable(LatticeDesktopMessengerRef messenger) {
  return FakeMessenger::FromRef(messenger)->OnIsAvailable();
}

LatticeDesktopMessengerLockToken LatticeDesktopMessengerLock(LatticeDesktopMessengerRef messenger) {
  return FakeMessenger::FromRef(messenger)->OnLock();
}

void LatticeDesktopMessengerUnlock(LatticeDesktopMessengerRef messenger) {
  FakeMessenger::FromRef(messenger)->OnUnlock();
}
