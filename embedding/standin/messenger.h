// Messenger: the engine's platform-message switchboard, the object behind a
// LatticeDesktopMessengerRef.
//
// Two sides meet here. The host side runs on the platform thread: it installs
// channel callbacks, sends messages to the application and answers the
// application's messages through response handles (from any thread). The
// application side runs on the application thread: it sends messages to the
// host, installs channel handlers and answers the host's messages by response
// id. Work crosses between the threads only through the two posting functions
// given at construction, so each side's callbacks run on its own thread.
//
// Every message gets exactly one answer: the receiver's, or an empty one when
// the channel has no receiver. At Shutdown the messenger becomes unavailable:
// host replies still waiting are answered empty (once, on the calling thread;
// one that throws is reported on standard error and the rest still are),
// application replies still waiting are dropped, and everything later is
// refused or ignored.
//
// Lifetime: reference counted. The engine holds the first reference and
// calls Shutdown before releasing it; AddRef'd holders may keep the object
// after that. Lock/Unlock is a recursive lock that holders use to make
// "check availability, then answer" atomic against Shutdown.
#ifndef EMBEDDING_STANDIN_MESSENGER_H_
#define EMBEDDING_STANDIN_MESSENGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"
#include "embedding/standin/task_queue.h"
#include "embedding/standin/thread_sync.h"

namespace lattice_standin {

class Messenger {
 public:
  using Bytes = std::vector<uint8_t>;
  // Posts a task to a thread; false when that thread no longer takes work.
  using Poster = std::function<bool(Task)>;
  // The application's receiver of an answer.
  using AppReply = std::function<void(const Bytes& answer)>;
  // The application's handler of a host message; answers through AppRespond.
  using AppHandler = std::function<void(const Bytes& message, uint64_t response_id)>;

  Messenger(Poster to_platform, Poster to_app);
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  LatticeDesktopMessengerRef ref() { return reinterpret_cast<LatticeDesktopMessengerRef>(this); }
  static Messenger* FromRef(LatticeDesktopMessengerRef ref) {
    return reinterpret_cast<Messenger*>(ref);
  }

  // ---- Life, lock and availability (any thread) ---------------------------
  Messenger* AddRef();
  void Release();
  void Lock();
  void Unlock();
  bool IsAvailable() const;
  void Shutdown();

  // ---- Host side -------------------------------------------------------------
  // False (and `reply` never called) when refused.
  bool HostSend(const std::string& channel, const uint8_t* data, size_t size,
                LatticeDesktopBinaryReply reply, void* user_data);
  void HostSetCallback(const std::string& channel, LatticeDesktopMessageCallback callback,
                       void* user_data);
  void HostRespond(const LatticeDesktopMessageResponseHandle* handle, const uint8_t* data,
                   size_t size);

  // ---- Application side (application thread) ----------------------------------
  void AppSend(const std::string& channel, Bytes message, AppReply reply);
  // The same for bytes the application lends instead of handing over: the
  // host reads them where they are, and `release` (if any) runs on the
  // application thread once the host is done with them; never when the
  // messenger shuts down first. The bytes must stay unchanged until then.
  void AppSendLent(const std::string& channel, const uint8_t* data, size_t size, Task release,
                   AppReply reply);
  void AppSetHandler(const std::string& channel, AppHandler handler);
  void AppRespond(uint64_t response_id, Bytes answer);

 private:
  struct HostCallback {
    LatticeDesktopMessageCallback callback;
    void* user_data;
  };
  struct HostReply {
    LatticeDesktopBinaryReply reply;
    void* user_data;
  };
  struct OpenResponse {
    std::unique_ptr<LatticeDesktopMessageResponseHandle> handle;
    AppReply reply;
  };

  ~Messenger();

  // Platform thread: hands an application message to the host callback.
  void DeliverToHost(const std::string& channel, const uint8_t* data, size_t size,
                     AppReply reply);
  // Application thread: hands a host message to the application's handler.
  void DeliverToApp(const std::string& channel, const Bytes& message, uint64_t response_id);
  // Platform thread: gives the host the application's answer.
  void CompleteHostReply(uint64_t response_id, const Bytes& answer);

  std::atomic<int> references_{1};
  std::recursive_mutex api_lock_;

  mutable Mutex mutex_;
  bool available_ = true;                                   // guarded by mutex_
  Poster to_platform_;                                      // guarded by mutex_
  Poster to_app_;                                           // guarded by mutex_
  std::map<std::string, HostCallback> host_callbacks_;      // guarded by mutex_
  std::map<std::string, AppHandler> app_handlers_;          // guarded by mutex_
  std::map<uint64_t, HostReply> host_replies_;              // guarded by mutex_
  std::set<uint64_t> app_open_responses_;                   // guarded by mutex_
  std::map<const LatticeDesktopMessageResponseHandle*, OpenResponse> open_responses_;  // guarded by mutex_
  uint64_t next_response_id_ = 1;                           // guarded by mutex_
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_MESSENGER_H_
