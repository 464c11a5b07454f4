// SampleApp: the application in data\app.so that the stand-in engine runs.
//
// Default mode: it shows "orvanta", its entry-point arguments and the
// results of the requests it makes on its channels at start-up (in words for
// the Nimbus bridge's replies), prints each result as "channel<TAB>result",
// and answers the host on its echo channel with the message it got.
// --replay FILE: sends each message of the replay file (replay_script.h) in
// order, each after the previous one was answered, and prints one line per
// message, "channel<TAB>reply" in the notation or "(empty reply)"; malformed
// lines go to standard error with their line number and are skipped. When
// all are answered it closes the window once a frame with the results has
// been shown.
// --bench-channel N: once the window has been shown, measures N round trips
// on the bridge's initializeCore channel (channel_bench.h), prints its result
// lines and shows them, then closes the window like a replay. Nothing is
// shown per request.
// --bench-channel N --bytes B: the same with a byte list of B bytes (standard
// codec) on the host's bench echo channel, one at a time only; each answer
// must decode to the bytes sent, or the bench stops with an error line and
// no result line. The host answers on that channel only when started with
// both options.
// --exit-when-done: in any mode, closes the window when the work is done,
// a frame showing it has been shown and kShowBeforeExitMs have passed, so
// that a person or a screenshot can see it.
//
// The view shows the count of results and the latest kShownResults of them
// (with a line saying how many earlier ones are not shown), so that showing
// costs the same after ten thousand messages as after ten.
//
// Application thread only. The AppHost must outlive the SampleApp.
#ifndef SAMPLE_APP_SAMPLE_APP_H_
#define SAMPLE_APP_SAMPLE_APP_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sample_app/app_host.h"
#include "sample_app/channel_bench.h"
#include "sample_app/message_notation.h"
#include "sample_app/replay_script.h"

namespace sample_app {

struct SampleAppOptions {
  std::vector<std::string> arguments;  // all entry-point arguments, as given
  std::string replay_file;             // empty: default mode
  bool exit_when_done = false;
  size_t bench_channel = 0;            // round trips per phase; 0: no benchmark
  size_t bench_bytes = 0;              // the bench's byte list size; 0: the bridge's message
  std::string problem;                 // non-empty: the arguments were not understood
};

SampleAppOptions ParseOptions(const std::vector<std::string>& arguments);

// A request the application makes on its own at start-up.
struct StartupRequest {
  std::string channel;
  std::string message;  // in notation
};

// The requests of the default mode, in order: the Nimbus bridge's
// (nimbus_requests.h), with the default app's options from the arguments.
std::vector<StartupRequest> DefaultStartupRequests(
    const std::vector<std::string>& arguments = {});

// The channel on which the application answers the host with its message.
inline constexpr char kEchoChannel[] = "orvanta/sample/echo";
// The host's channel that answers with the message it got, in bench mode only.
inline constexpr char kBenchEchoChannel[] = "orvanta/bench/echo";
inline constexpr size_t kMaxBenchBytes = size_t{64} << 20;
inline constexpr uint32_t kShowBeforeExitMs = 2000;
inline constexpr size_t kShownResults = 20;

class SampleApp {
 public:
  using FileReader = std::function<bool(const std::string& path, std::string* contents)>;

  SampleApp(AppHost* host, MessageNotation notation, SampleAppOptions options,
            std::vector<StartupRequest> startup_requests, FileReader read_file,
            ChannelBench::Clock clock = SteadyMicroseconds);

  void Start();
  // What the view shows now.
  const std::string& text() const { return text_; }

 private:
  struct Result {
    std::string channel;
    std::string reply;
  };

  void StartBench();
  void StartBytesBench();
  void RunBench(const std::string& channel, Bytes message, ChannelBench::Settings settings);
  void Send(size_t index);
  void Answered(size_t index, const Bytes& answer);
  void WorkDone();
  void Close();
  void Show();
  std::string ReplyText(const std::string& channel, const Bytes& answer) const;

  AppHost* host_;
  MessageNotation notation_;
  SampleAppOptions options_;
  FileReader read_file_;
  // The messages to send, from the start-up requests or the replay file.
  std::vector<ReplayLine> work_;
  // The latest kShownResults results, of answered_ in all.
  std::deque<Result> results_;
  size_t answered_ = 0;
  ChannelBench::Clock clock_;
  std::unique_ptr<ChannelBench> bench_;
  std::vector<std::string> problems_;
  bool done_ = false;
  std::string text_;
};

// The file's whole contents; false if it cannot be read.
bool ReadWholeFile(const std::string& utf8_path, std::string* contents);

}  // namespace sample_app

#endif  // SAMPLE_APP_SAMPLE_APP_H_
