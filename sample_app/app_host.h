// AppHost: the sample application's C++ view of the engine's application
// interface (embedding/standin/lattice_app.h). It turns callables into the
// interface's function-pointer-and-user-data pairs and owns what it hands
// out: callbacks the engine never calls (because it shut down first) are
// freed with the AppHost.
//
// Application thread only, like the interface itself.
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

class AppHost {
 public:
  using Reply = std::function<void(const Bytes& answer)>;
  using Handler = std::function<void(const Bytes& message, uint64_t response_id)>;
  using Callback = std::function<void()>;

  explicit AppHost(const LatticeAppApi* api);
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  void Send(const std::string& channel, const Bytes& message, Reply reply);
  void SetHandler(const std::string& channel, Handler handler);
  void Respond(uint64_t response_id, const Bytes& answer);
  void SetText(const std::string& text);
  void CloseWindow();
  void PostTask(uint32_t delay_ms, Callback task);
  void OnFrameShown(Callback callback);
  void Print(const std::string& line);
  void PrintError(const std::string& line);

 private:
  struct Pending;

  Pending* Keep(Reply reply, Callback callback);
  static void RunReply(const uint8_t* data, size_t size, void* user_data);
  static void RunCallback(void* user_data);
  static void RunHandler(const uint8_t* data, size_t size, uint64_t response_id, void* user_data);

  const LatticeAppApi* api_;
  // One-shot callbacks handed to the engine and not called yet.
  std::map<Pending*, std::unique_ptr<Pending>> pending_;
  std::map<std::string, std::unique_ptr<Handler>> handlers_;
};

}  // namespace sample_app

#endif  // SAMPLE_APP_APP_HOST_H_
