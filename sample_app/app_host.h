// AppHost: the sample application's C++ view of the engine's application
// interface (embedding/standin/lattice_app.h). It turns callables into the
// interface's function-pointer-and-user-data pairs and owns what it hands
// out: callbacks the engine never calls (because it shut down first) are
// freed with the AppHost.
//
// The engine gets a number as user data, never an address: each number is
// known, process-wide, to the AppHost that gave it out until that callback
// has run (one-shot callbacks), its handler was replaced or removed, or the
// AppHost is destroyed. A call whose number is no longer known is ignored, so
// a late or repeated call never reaches freed memory or another host's
// callable. No exception from a callable goes back into the engine: it is
// reported with print_error, and a handler that throws answers its message
// with no bytes.
//
// Application thread only, like the interface itself; the process-wide
// numbering has its own lock.
#ifndef SAMPLE_APP_APP_HOST_H_
#define SAMPLE_APP_APP_HOST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embedding/standin/lattice_app.h"

namespace sample_app {

using Bytes = std::vector<uint8_t>;

// Bytes the engine owns, readable only during the call they are handed to.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

class AppHost {
 public:
  using Reply = std::function<void(const Bytes& answer)>;
  using ViewReply = std::function<void(ByteView answer)>;
  using Handler = std::function<void(const Bytes& message, uint64_t response_id)>;
  using Callback = std::function<void()>;

  explicit AppHost(const LatticeAppApi* api);
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  void Send(const std::string& channel, const Bytes& message, Reply reply);
  // The same, with the answer read where the engine holds it rather than
  // copied first: for answers too large to copy for nothing.
  void SendViewingAnswer(const std::string& channel, const Bytes& message, ViewReply reply);
  // The same, with `message` lent to the engine rather than copied: it must
  // stay unchanged for as long as the engine runs. Copied after all where the
  // engine cannot borrow.
  void SendLentViewingAnswer(const std::string& channel, const Bytes& message, ViewReply reply);
  void SetHandler(const std::string& channel, Handler handler);
  void Respond(uint64_t response_id, const Bytes& answer);
  void SetText(const std::string& text);
  void CloseWindow();
  void PostTask(uint32_t delay_ms, Callback task);
  void OnFrameShown(Callback callback);
  void Print(const std::string& line);
  void PrintError(const std::string& line);

  // Runs `body`; an exception becomes the line "sample app: <what> failed:
  // <reason>" through print_error. False if it threw.
  template <typename Body>
  bool RunGuarded(const char* what, Body&& body) noexcept {
    try {
      body();
      return true;
    } catch (...) {
      ReportCurrentException(what);
      return false;
    }
  }

 private:
  struct Pending {
    ViewReply reply;
    Callback callback;
  };

  // Only inside a catch block.
  void ReportCurrentException(const char* what) noexcept;
  void* Keep(ViewReply reply, Callback callback);
  // The host that gave out `user_data`, or null once it is not known.
  static AppHost* OwnerOf(void* user_data);
  // Takes the one-shot callback numbered `user_data`, if still known.
  static AppHost* TakePending(void* user_data, Pending* taken);
  static void RunReply(const uint8_t* data, size_t size, void* user_data);
  static void RunCallback(void* user_data);
  static void RunHandler(const uint8_t* data, size_t size, uint64_t response_id, void* user_data);

  const LatticeAppApi* api_;
  // One-shot callbacks handed to the engine and not called yet, by number.
  std::map<uint64_t, Pending> pending_;
  // The installed handlers by number, and each channel's number.
  std::map<uint64_t, Handler> handlers_;
  std::map<std::string, uint64_t> handler_numbers_;
};

}  // namespace sample_app

#endif  // SAMPLE_APP_APP_HOST_H_
