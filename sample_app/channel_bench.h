// ChannelBench: the round trips of one channel, measured from the
// application's side (`orvanta.exe --bench-channel N`).
//
// Two phases, each of N requests with the same message: one at a time (each
// sent when the previous one was answered), then pipelined (all sent, then
// all answers awaited). A request's latency runs from its send to its
// answer; a phase's time from its first send to its last answer. When both
// are done, `done` gets one line per phase, in this format (fields separated
// by single spaces, numbers rounded to whole units):
//
//   bench-channel phase=one-at-a-time n=N round_trips_per_s=R p50_us=P p99_us=Q
//   bench-channel phase=pipelined n=N round_trips_per_s=R p50_us=P p99_us=Q
//
// Percentiles are by nearest rank. The bench touches nothing but the channel
// and the clock: no view, no output, no copy of the answer, per request.
//
// Settings can leave out the pipelined phase, name the message's size in the
// lines (" bytes=B" after n=N) and check every answer. A check runs after
// the answer's latency was taken, and its time is left out of the phase's
// time, so checking a large answer does not count as channel cost. The first
// answer a check refuses ends the bench: nothing more is sent, answers still
// on their way are ignored, and `done` gets no lines and the check's reason.
//
// Application thread only. The AppHost must outlive the ChannelBench, and so
// must the ChannelBench any reply it is waiting for.
#ifndef SAMPLE_APP_CHANNEL_BENCH_H_
#define SAMPLE_APP_CHANNEL_BENCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sample_app/app_host.h"

namespace sample_app {

// One result line, as above, from the phase's latencies and its time;
// with `bytes`, the message size follows n=N.
std::string ChannelBenchLine(const std::string& phase, std::vector<double> latencies_us,
                             double elapsed_us, std::optional<size_t> bytes = std::nullopt);

struct ChannelBenchSettings {
  // Empty when the answer is right, otherwise what is wrong with it.
  using Check = std::function<std::string(ByteView answer)>;

  bool pipelined = true;             // false: the one-at-a-time phase alone
  std::optional<size_t> line_bytes;  // shown in each line as bytes=B
  Check check;                       // null: answers are not looked at
};

class ChannelBench {
 public:
  // Microseconds on a clock that never goes back.
  using Clock = std::function<double()>;
  // The result lines, or none and why an answer was refused.
  using Done = std::function<void(const std::vector<std::string>& lines,
                                  const std::string& problem)>;
  using Check = ChannelBenchSettings::Check;
  using Settings = ChannelBenchSettings;

  ChannelBench(AppHost* host, std::string channel, Bytes message, size_t count, Clock clock,
               Done done, Settings settings = {});
  ChannelBench(const ChannelBench&) = delete;
  ChannelBench& operator=(const ChannelBench&) = delete;

  void Start();

 private:
  void SendOneAtATime(size_t index);
  void StartPipelined();
  void Finish();
  // Stamps request `index` answered and checks `answer`; false once the bench
  // has failed (this answer or an earlier one).
  bool Received(size_t index, ByteView answer);
  std::string Line(const char* phase);

  AppHost* host_;
  std::string channel_;
  Bytes message_;
  size_t count_;
  Clock clock_;
  Done done_;
  Settings settings_;
  std::vector<std::string> lines_;
  std::string problem_;
  // Time spent in checks during the current phase.
  double checking_us_ = 0;
  std::vector<double> sent_at_;
  std::vector<double> latencies_;
  size_t answered_ = 0;
  double phase_start_ = 0;
};

// The steady clock, in microseconds.
double SteadyMicroseconds();

}  // namespace sample_app

#endif  // SAMPLE_APP_CHANNEL_BENCH_H_
