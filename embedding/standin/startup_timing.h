// Start-up timing: how long after the process was created the engine reached
// each milestone of its start, reported once per milestone on standard
// output when LATTICE_ENGINE_VERBOSE is set (non-empty). The lines read
//   Lattice engine: <ms> ms from process start to <milestone>
// with <milestone> one of "engine start", "first frame drawn",
// "window shown"; <ms> is a whole, non-negative number of milliseconds. A
// clock that cannot tell the process's creation time gives no line.
//
// StartupReport is the testable core; MarkStartup uses the process-wide one
// (enabled from the environment when first used, real clock, engine output).
// Any thread: each milestone is claimed with an atomic flag, so it is
// reported at most once however many threads reach it.
#ifndef EMBEDDING_STANDIN_STARTUP_TIMING_H_
#define EMBEDDING_STANDIN_STARTUP_TIMING_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lattice_standin {

enum class StartupMilestone {
  kEngineStart,      // the application thread was started (Run)
  kFirstFrameDrawn,  // the first frame was rendered into the back buffer
  kWindowShown,      // the first paint of the view while it is visible
};
constexpr int kStartupMilestoneCount = 3;

// Milliseconds since this process was created, or -1 when unknown.
// Platform code (startup_timing_win32.cc / startup_timing_posix.cc).
int64_t MillisecondsSinceProcessStart();

// "Lattice engine: 42 ms from process start to first frame drawn"
std::string StartupLine(StartupMilestone milestone, int64_t milliseconds);

class StartupReport {
 public:
  using Clock = std::function<int64_t()>;
  using Writer = std::function<void(const std::string&)>;

  // Disabled, it reads no clock and writes nothing.
  StartupReport(bool enabled, Clock clock, Writer writer);

  // Writes the milestone's line the first time it is reached.
  void Mark(StartupMilestone milestone);

 private:
  const bool enabled_;
  const Clock clock_;
  const Writer writer_;
  std::atomic<bool> reached_[kStartupMilestoneCount] = {};
};

// The process's report (see above).
void MarkStartup(StartupMilestone milestone);

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_STARTUP_TIMING_H_
