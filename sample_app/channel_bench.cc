/*
 * Measures round trips on one channel through AppHost and formats the result lines. Start resets
 * the per-request arrays and runs the one-at-a-time phase, where each reply sends the next
 * request; after the last one the bench either starts the pipelined phase, which sends everything
 * and counts answers, or finishes. Every answer goes through Received, which stamps its latency,
 * runs the optional check outside the phase's time, and on a refusal records the problem, clears
 * the lines and calls `done`. `sent_at_` and `latencies_` are shared by both phases, indexed by
 * request number.
 */
#include "sample_app/channel_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <utility>

namespace sample_app {
namespace {

// Nearest rank, 1-based: with 10 values, p99 gives ceil(9.9) = 10, so sorted[9], and p50 gives
// ceil(5) = 5, so sorted[4]; a rank of 0 is raised to 1.
double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

long long Whole(double value) { return std::llround(value); }

}  // namespace

std::string ChannelBenchLine(const std::string& phase, std::vector<double> latencies_us,
                             double elapsed_us, std::optional<size_t> bytes) {
  std::sort(latencies_us.begin(), latencies_us.end());
  // Zero elapsed time yields 0 rather than dividing by zero; 100 round trips over 50,000 us give
  // 2000 per second.
  const double per_second =
      elapsed_us > 0 ? static_cast<double>(latencies_us.size()) * 1e6 / elapsed_us : 0;
  std::ostringstream line;
  line << "bench-channel phase=" << phase << " n=" << latencies_us.size();
  if (bytes) {
    line << " bytes=" << *bytes;
  }
  line << " round_trips_per_s=" << Whole(per_second)
       << " p50_us=" << Whole(Percentile(latencies_us, 0.50))
       << " p99_us=" << Whole(Percentile(latencies_us, 0.99));
  return line.str();
}

double SteadyMicroseconds() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ChannelBench::ChannelBench(AppHost* host, std::string channel, Bytes message, size_t count,
                           Clock clock, Done done, Settings settings)
    : host_(host),
      channel_(std::move(channel)),
      message_(std::move(message)),
      count_(count),
      clock_(std::move(clock)),
      done_(std::move(done)),
      settings_(std::move(settings)) {}

void ChannelBench::Start() {
  sent_at_.assign(count_, 0);
  latencies_.assign(count_, 0);
  checking_us_ = 0;
  phase_start_ = clock_();
  SendOneAtATime(0);
}

std::string ChannelBench::Line(const char* phase) {
  // Check time is subtracted so only channel time is counted.
  return ChannelBenchLine(phase, latencies_, clock_() - phase_start_ - checking_us_,
                          settings_.line_bytes);
}

bool ChannelBench::Received(size_t index, ByteView answer) {
  // Once the bench has failed, answers still arriving are dropped.
  if (!problem_.empty()) {
    return false;
  }
  latencies_[index] = clock_() - sent_at_[index];
  if (!settings_.check) {
    return true;
  }
  const double check_start = clock_();
  std::string problem = settings_.check(answer);
  checking_us_ += clock_() - check_start;
  if (problem.empty()) {
    return true;
  }
  problem_ = "answer " + std::to_string(index + 1) + " of " + std::to_string(count_) + " on " +
             channel_ + ": " + problem;
  // Lines of an already finished phase are dropped, so `done` gets only the problem.
  lines_.clear();
  Finish();
  return false;
}

void ChannelBench::SendOneAtATime(size_t index) {
  // Also reached at once when `count_` is 0, giving a line with n=0.
  if (index == count_) {
    lines_.push_back(Line("one-at-a-time"));
    if (settings_.pipelined) {
      StartPipelined();
    } else {
      Finish();
    }
    return;
  }
  sent_at_[index] = clock_();
  // Captures `this`, so the bench must outlive every reply it awaits.
  host_->SendLentViewingAnswer(channel_, message_, [this, index](ByteView answer) {
    if (Received(index, answer)) {
      SendOneAtATime(index + 1);
    }
  });
}

void ChannelBench::StartPipelined() {
  answered_ = 0;
  checking_us_ = 0;
  phase_start_ = clock_();
  for (size_t index = 0; index < count_; ++index) {
    sent_at_[index] = clock_();
    host_->SendLentViewingAnswer(channel_, message_, [this, index](ByteView answer) {
      // Counting stops after a failure, so Finish is not called a second time.
      if (Received(index, answer) && ++answered_ == count_) {
        lines_.push_back(Line("pipelined"));
        Finish();
      }
    });
  }
  // With no requests no reply would ever finish the phase, so the line is written here with zero
  // elapsed time.
  if (count_ == 0) {
    lines_.push_back(ChannelBenchLine("pipelined", {}, 0, settings_.line_bytes));
    Finish();
  }
}

void ChannelBench::Finish() { done_(lines_, problem_); }

}  // namespace sample_app
