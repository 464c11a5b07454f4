// A recording fake of the embedding interface's messenger functions, for
// tests. Each FakeMessenger stands for one embedding messenger; ref() is the
// handle to give the code under test, and the LatticeDesktopMessenger*
// functions called with that handle act on this object.
//
// A test drives it from the engine's side: Deliver() hands a message to the
// callback registered for a channel, AnswerSend() answers a message sent with
// a reply, and the setters refuse sends, make the messenger unavailable or
// make Lock return a null token. Everything the code under test did is
// recorded and can be read back.
//
// Thread-safe: recorded state is guarded by state_mutex_; Lock/Unlock take a
// real recursive lock so that replies from other threads are serialised as
// with the real library. Callbacks and replies are called without any fake
// lock held. The fake must outlive every handle use (including replies).
#ifndef EMBEDDING_FAKE_FAKE_MESSENGER_H_
#define EMBEDDING_FAKE_FAKE_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "embedding/lattice_windows.h"

namespace lattice_fake {

class FakeMessenger {
 public:
  struct SentMessage {
    std::string channel;
    std::vector<uint8_t> message;
    bool with_reply;
    bool refused;
  };
  struct Response {
    const LatticeDesktopMessageResponseHandle* handle;
    std::vector<uint8_t> data;
    bool null_data;       // the data pointer was null
    bool under_lock;      // sent by the thread holding the messenger lock
    bool known_handle;    // a handle this fake issued and nobody answered yet
  };
  struct CallbackChange {
    std::string channel;
    LatticeDesktopMessageCallback callback;  // null: removed
    void* user_data;
  };

  FakeMessenger();
  ~FakeMessenger();
  FakeMessenger(const FakeMessenger&) = delete;
  FakeMessenger& operator=(const FakeMessenger&) = delete;

  LatticeDesktopMessengerRef ref();
  static FakeMessenger* FromRef(LatticeDesktopMessengerRef messenger);

  // ---- Engine side -----------------------------------------------------------

  // Delivers a message to the callback registered for `channel`. Returns the
  // message's response handle, or null if the channel has no callback.
  const LatticeDesktopMessageResponseHandle* Deliver(const std::string& channel,
                                                      const std::vector<uint8_t>& message);
  // Answers the `index`-th accepted send that expects a reply (counted from
  // the first such send). `data` null means an empty answer. Returns false if
  // there is no such unanswered send.
  bool AnswerSend(size_t index, const uint8_t* data, size_t size);

  // Forgets what was recorded (sends, responses, callback changes) and the
  // response handles already answered, so that a long run (a fuzzer) does not
  // grow. Registered callbacks, unanswered handles and sends waiting for an
  // answer stay.
  void ClearRecords();

  void set_refuse_sends(bool refuse);
  void set_available(bool available);
  void set_null_lock_token(bool null_token);

  // ---- Observations ------------------------------------------------------------

  std::vector<SentMessage> sent() const;
  std::vector<Response> responses() const;
  std::vector<CallbackChange> callback_changes() const;
  bool HasCallback(const std::string& channel) const;
  size_t unanswered_sends() const;
  // AddRef calls minus Release calls.
  int outstanding_references() const;
  int lock_calls() const;
  int unlock_calls() const;

  // ---- Called by the embedding functions -----------------------------------------

  bool OnSend(const char* channel, const uint8_t* message, size_t size,
              LatticeDesktopBinaryReply reply, void* user_data);
  void OnSendResponse(const LatticeDesktopMessageResponseHandle* handle, const uint8_t* data,
                      size_t size);
  void OnSetCallback(const char* channel, LatticeDesktopMessageCallback callback,
                     void* user_data);
  void OnAddRef();
  void OnRelease();
  bool OnIsAvailable() const;
  LatticeDesktopMessengerLockToken OnLock();
  void OnUnlock();

 private:
  struct Registration {
    LatticeDesktopMessageCallback callback;
    void* user_data;
  };
  struct PendingReply {
    LatticeDesktopBinaryReply reply;
    void* user_data;
    bool answered;
  };

  mutable std::mutex state_mutex_;
  std::vector<SentMessage> sent_;                        // guarded by state_mutex_
  std::vector<Response> responses_;                      // guarded by state_mutex_
  std::vector<CallbackChange> callback_changes_;         // guarded by state_mutex_
  std::map<std::string, Registration> callbacks_;        // guarded by state_mutex_
  std::vector<PendingReply> pending_replies_;            // guarded by state_mutex_
  std::deque<std::unique_ptr<LatticeDesktopMessageResponseHandle>> handles_;  // guarded by state_mutex_
  std::set<const LatticeDesktopMessageResponseHandle*> open_handles_;  // guarded by state_mutex_
  bool refuse_sends_ = false;                            // guarded by state_mutex_
  bool available_ = true;                                // guarded by state_mutex_
  bool null_lock_token_ = false;                         // guarded by state_mutex_
  int references_ = 0;                                   // guarded by state_mutex_
  int lock_calls_ = 0;                                   // guarded by state_mutex_
  int unlock_calls_ = 0;                                 // guarded by state_mutex_

  // The messenger lock of the embedding interface.
  std::recursive_mutex messenger_lock_;
  std::thread::id lock_owner_;  // guarded by messenger_lock_
  int lock_depth_ = 0;          // guarded by messenger_lock_
};

}  // namespace lattice_fake

#endif  // EMBEDDING_FAKE_FAKE_MESSENGER_H_
