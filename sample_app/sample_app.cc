/*
 * Runs the sample application over an AppHost in one of three modes chosen by ParseOptions:
 * sending the default start-up requests, replaying a file, or timing round trips with a
 * ChannelBench. Requests go out one at a time through Send, and each answer arrives in Answered,
 * which records it and calls Send for the next. The bench instead reports through its completion
 * callback. Both paths end in WorkDone, which closes the window after a frame has shown the final
 * text when the mode asks for it. Show rebuilds the whole view from the options, counters, latest
 * results and problems each time it is called.
 */
#include "sample_app/sample_app.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <variant>

#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/nimbus_core_host_api.h"
#include "sample_app/nimbus_requests.h"

namespace sample_app {

using nimbus_core_windows::NimbusCoreHostApi;

namespace {

// A whole number from 1 to `max` written in decimal digits alone; 0 otherwise.
size_t PositiveNumber(const std::string& text, size_t max) {
  // Text of more than ten characters is refused before parsing. '0' parses to 0, which doubles as
  // the refusal, so the range starts at 1; '9999999999' parses in full and is then refused when
  // max is 999999999.
  if (text.empty() || text.size() > 10) return 0;
  size_t parsed = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return 0;
    parsed = parsed * 10 + static_cast<size_t>(digit - '0');
  }
  return parsed <= max ? parsed : 0;
}

// Bytes of a byte list that is not all zeros and not one repeated byte, so
// that an answer with a byte lost, doubled or zeroed differs from it.
Bytes BenchPayload(size_t size) {
  Bytes payload(size);
  // A fixed seed makes every run send the same bytes. Each step is a linear congruential update,
  // and only its top byte is kept.
  uint32_t state = 0x2545F491u;
  for (uint8_t& byte : payload) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return payload;
}

}  // namespace

SampleAppOptions ParseOptions(const std::vector<std::string>& arguments) {
  SampleAppOptions options;
  // All arguments are kept, including the ones read here, so the view lists them as given.
  options.arguments = arguments;
  bool bytes_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--exit-when-done") {
      options.exit_when_done = true;
    } else if (arguments[i] == "--bench-channel") {
      // The next argument is taken as the count whatever it is, even another option. With none
      // left, the empty string gives 0 and a problem.
      const std::string count = i + 1 < arguments.size() ? arguments[++i] : "";
      options.bench_channel = PositiveNumber(count, 999999999);
      if (options.bench_channel == 0) {
        options.problem = "--bench-channel needs a number of round trips from 1 to 999999999";
      }
    } else if (arguments[i] == "--bytes") {
      bytes_given = true;
      const std::string size = i + 1 < arguments.size() ? arguments[++i] : "";
      options.bench_bytes = PositiveNumber(size, kMaxBenchBytes);
      if (options.bench_bytes == 0) {
        options.problem = "--bytes needs a message size in bytes from 1 to " +
                          std::to_string(kMaxBenchBytes);
      }
    } else if (arguments[i] == "--replay") {
      // An empty next argument is not consumed; the loop then sees it as an unknown argument and
      // ignores it.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        options.problem = "--replay needs a file";
      } else {
        options.replay_file = arguments[++i];
      }
    }
    // Anything else belongs to the application proper; shown, not interpreted.
  }
  // Only when nothing else went wrong, so a more precise message is kept: for '--bytes 1024
  // --bench-channel 0' the --bench-channel message stays.
  if (bytes_given && options.bench_channel == 0 && options.problem.empty()) {
    options.problem = "--bytes goes only with --bench-channel N";
  }
  // A half-understood benchmark is not run: the problem is shown instead.
  if (bytes_given && options.bench_bytes == 0) {
    options.bench_channel = 0;
  } else if (options.bench_channel == 0) {
    options.bench_bytes = 0;
  }
  return options;
}

std::vector<StartupRequest> DefaultStartupRequests(const std::vector<std::string>& arguments) {
  return NimbusStartupRequests(arguments);
}

bool ReadWholeFile(const std::string& utf8_path, std::string* contents) {
  // u8path reads the path as UTF-8. Binary mode keeps the '\r' bytes, which ParseReplayScript
  // drops itself.
  std::ifstream file(std::filesystem::u8path(utf8_path), std::ios::binary);
  if (!file) {
    return false;
  }
  std::ostringstream buffer;
  buffer << file.rdbuf();
  *contents = buffer.str();
  return !file.bad();
}

SampleApp::SampleApp(AppHost* host, MessageNotation notation, SampleAppOptions options,
                     std::vector<StartupRequest> startup_requests, FileReader read_file,
                     ChannelBench::Clock clock)
    : host_(host),
      notation_(std::move(notation)),
      options_(std::move(options)),
      read_file_(std::move(read_file)),
      clock_(std::move(clock)) {
  // Start-up requests are queued only in the default mode. They keep line number 0, which Send
  // uses to name them by channel in problems.
  if (options_.replay_file.empty() && options_.bench_channel == 0) {
    for (const StartupRequest& request : startup_requests) {
      work_.push_back({0, request.channel, request.message});
    }
  }
}

void SampleApp::Start() {
  host_->SetHandler(kEchoChannel, [this](const Bytes& message, uint64_t response_id) {
    host_->Respond(response_id, message);
  });
  // An options problem is shown but does not stop the work: ParseOptions has turned the benchmark
  // off, so the default requests still run.
  if (!options_.problem.empty()) {
    problems_.push_back(options_.problem);
    host_->PrintError("sample app: " + options_.problem);
  }
  if (!options_.replay_file.empty()) {
    std::string contents;
    // When the file cannot be read, work_ stays empty, so Send(0) goes straight to WorkDone and
    // the window closes after the next frame.
    if (!read_file_(options_.replay_file, &contents)) {
      problems_.push_back("cannot read the replay file " + options_.replay_file);
      host_->PrintError("replay: cannot read " + options_.replay_file);
    } else {
      ReplayScript script = ParseReplayScript(contents);
      for (const ReplayProblem& problem : script.problems) {
        host_->PrintError("replay: line " + std::to_string(problem.line_number) + ": " +
                          problem.reason);
        problems_.push_back("line " + std::to_string(problem.line_number) + ": " + problem.reason);
      }
      // Only well-formed lines become work, still carrying their line numbers from the file.
      work_ = std::move(script.lines);
    }
  }
  Show();
  if (options_.bench_channel > 0) {
    // Measured once the window is up, not against the host's start-up work.
    host_->OnFrameShown([this] { StartBench(); });
    return;
  }
  Send(0);
}

void SampleApp::StartBench() {
  if (options_.bench_bytes > 0) {
    StartBytesBench();
    return;
  }
  // initializeCore with no arguments: answered by the bridge at once, and
  // with nothing that grows from one call to the next.
  const std::string channel = NimbusCoreHostApi::kInitializeCoreChannel;
  Bytes message;
  std::string error;
  if (!notation_.parse("null", &message, &error)) {
    problems_.push_back("cannot write the benchmark's message: " + error);
    WorkDone();
    return;
  }
  // Default settings, which the bench test shows running a one-at-a-time phase and then a
  // pipelined one.
  RunBench(channel, std::move(message), {});
}

void SampleApp::StartBytesBench() {
  const lattice::StandardMessageCodec& codec = lattice::StandardMessageCodec::ForSerializer();
  // Shared with the check, which compares every answer with it.
  auto payload = std::make_shared<const Bytes>(BenchPayload(options_.bench_bytes));
  Bytes message;
  if (auto encoded = codec.Encode(lattice::EncodableValue(*payload))) {
    message = std::move(*encoded);
  }
  if (message.empty()) {
    problems_.push_back("cannot write the benchmark's message");
    WorkDone();
    return;
  }
  ChannelBench::Settings settings;
  // One-at-a-time only. line_bytes adds the size to the result line as bytes=.
  settings.pipelined = false;
  settings.line_bytes = options_.bench_bytes;
  settings.check = [&codec, payload](ByteView answer) -> std::string {
    // A non-empty return is the reason that stops the bench; an empty one accepts the answer.
    if (answer.size == 0) return "no answer (no handler on the channel)";
    const std::unique_ptr<lattice::EncodableValue> value = codec.Decode(answer.data, answer.size);
    const auto* bytes = value ? std::get_if<std::vector<uint8_t>>(value.get()) : nullptr;
    if (bytes == nullptr) return "not a byte list";
    if (bytes->size() != payload->size()) {
      return std::to_string(bytes->size()) + " bytes instead of " +
             std::to_string(payload->size());
    }
    if (*bytes != *payload) return "other bytes than those sent";
    return "";
  };
  RunBench(kBenchEchoChannel, std::move(message), std::move(settings));
}

void SampleApp::RunBench(const std::string& channel, Bytes message,
                         ChannelBench::Settings settings) {
  // The app owns the bench. Its callback prints any problem, adds each result line to results_ and
  // answered_, then calls WorkDone, which redraws the view once.
  bench_ = std::make_unique<ChannelBench>(
      host_, channel, std::move(message), options_.bench_channel, clock_,
      [this, channel](const std::vector<std::string>& lines, const std::string& problem) {
        if (!problem.empty()) {
          host_->PrintError("bench-channel: " + problem);
          problems_.push_back(problem);
        }
        for (const std::string& line : lines) {
          host_->Print(line);
          results_.push_back({ShortChannelName(channel), line});
          ++answered_;
        }
        WorkDone();
      },
      std::move(settings));
  bench_->Start();
}

void SampleApp::Send(size_t index) {
  // Lines whose message does not parse are reported and skipped here, in
  // file order with the rest.
  for (; index < work_.size(); ++index) {
    const ReplayLine& line = work_[index];
    Bytes message;
    std::string error;
    // The first line that parses is sent and the loop returns. The next Send comes from Answered,
    // so only one message is in flight at a time.
    if (notation_.parse(line.message, &message, &error)) {
      host_->Send(line.channel, message,
                  [this, index](const Bytes& answer) { Answered(index, answer); });
      return;
    }
    std::string problem = "line " + std::to_string(line.line_number) + ": " + error;
    // Line number 0 marks a start-up request, which has no file line, so the problem names its
    // channel.
    if (line.line_number == 0) {
      problem = line.channel + ": " + error;
    }
    host_->PrintError((options_.replay_file.empty() ? "sample app: " : "replay: ") + problem);
    problems_.push_back(problem);
  }
  WorkDone();
}

void SampleApp::Answered(size_t index, const Bytes& answer) {
  const std::string& channel = work_[index].channel;
  const std::string reply = ReplyText(channel, answer);
  host_->Print(channel + "\t" + reply);
  // The default mode shows channels without the bridge's common prefix; a replay shows them as
  // written in the file.
  results_.push_back({options_.replay_file.empty() ? ShortChannelName(channel) : channel, reply});
  ++answered_;
  // answered_ keeps the full count, so Show can say how many results were dropped here.
  if (results_.size() > kShownResults) {
    results_.pop_front();
  }
  Show();
  Send(index + 1);
}

std::string SampleApp::ReplyText(const std::string& channel, const Bytes& answer) const {
  // An empty answer is shown this way in both modes and never reaches the description or the
  // notation.
  if (answer.empty()) return "(empty reply)";
  // A replay shows exactly what came back; the default mode is read by people.
  if (options_.replay_file.empty()) {
    std::string description = DescribeNimbusReply(channel, answer);
    // An empty description means the reply is not a bridge envelope the description knows, so the
    // notation prints it instead.
    if (!description.empty()) return description;
  }
  return notation_.print(answer);
}

void SampleApp::WorkDone() {
  done_ = true;
  Show();
  // The default mode without --exit-when-done stays open; a replay or a benchmark closes once
  // done.
  const bool closes =
      options_.exit_when_done || !options_.replay_file.empty() || options_.bench_channel > 0;
  if (!closes) {
    return;
  }
  // Close only after the results have been on screen.
  host_->OnFrameShown([this] {
    if (options_.exit_when_done) {
      host_->PostTask(kShowBeforeExitMs, [this] { Close(); });
    } else {
      Close();
    }
  });
}

void SampleApp::Close() { host_->CloseWindow(); }

void SampleApp::Show() {
  std::ostringstream text;
  text << "orvanta\n";
  if (options_.arguments.empty()) {
    text << "Started without arguments.\n";
  } else {
    text << "Started with " << options_.arguments.size()
         << (options_.arguments.size() == 1 ? " argument:" : " arguments:");
    for (const std::string& argument : options_.arguments) {
      text << " [" << argument << "]";
    }
    text << "\n";
  }
  if (!options_.replay_file.empty()) {
    text << "Replay of " << options_.replay_file << ": " << answered_ << " of "
         << work_.size() << " messages answered" << (done_ ? ", done" : "") << "\n";
  }
  if (options_.bench_channel > 0) {
    text << "Channel benchmark: " << options_.bench_channel;
    if (options_.bench_bytes > 0) {
      text << " round trips of " << options_.bench_bytes << " bytes one at a time";
    } else {
      text << " round trips one at a time, then pipelined";
    }
    text << (done_ ? ", done" : "...") << "\n";
  }
  // Example: 25 answered with 20 kept gives '(5 earlier results not shown)'.
  if (answered_ > results_.size()) {
    const size_t hidden = answered_ - results_.size();
    text << "(" << hidden << (hidden == 1 ? " earlier result" : " earlier results")
         << " not shown)\n";
  }
  for (const Result& result : results_) {
    text << result.channel << " \xE2\x86\x92 " << result.reply << "\n";
  }
  for (const std::string& problem : problems_) {
    text << "Problem: " << problem << "\n";
  }
  text_ = text.str();
  host_->SetText(text_);
}

}  // namespace sample_app
