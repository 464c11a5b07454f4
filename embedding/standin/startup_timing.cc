/*
 * Reports each start-up milestone once. MarkStartup builds one process-wide StartupReport on first
 * use. Mark claims the milestone's atomic flag before it reads the clock, so repeat or disabled
 * calls read no clock and write nothing.
 */
#include "embedding/standin/startup_timing.h"

#include <utility>

#include "embedding/standin/output_streams.h"

namespace lattice_standin {
namespace {

const char* MilestoneName(StartupMilestone milestone) {
  switch (milestone) {
    case StartupMilestone::kEngineStart:
      return "engine start";
    case StartupMilestone::kFirstFrameDrawn:
      return "first frame drawn";
    case StartupMilestone::kWindowShown:
      return "window shown";
  }
  // Reached only for values outside the enum.
  return "?";
}

}  // namespace

std::string StartupLine(StartupMilestone milestone, int64_t milliseconds) {
  return "Lattice engine: " + std::to_string(milliseconds) + " ms from process start to " +
         MilestoneName(milestone);
}

StartupReport::StartupReport(bool enabled, Clock clock, Writer writer)
    : enabled_(enabled), clock_(std::move(clock)), writer_(std::move(writer)) {}

void StartupReport::Mark(StartupMilestone milestone) {
  const int index = static_cast<int>(milestone);
  // The exchange is tried last, so a disabled report claims no flag. A milestone claimed while the
  // clock gives -1 is never written later.
  if (!enabled_ || index < 0 || index >= kStartupMilestoneCount ||
      reached_[index].exchange(true)) {
    return;
  }
  const int64_t milliseconds = clock_();
  if (milliseconds >= 0) {
    writer_(StartupLine(milestone, milliseconds));
  }
}

void MarkStartup(StartupMilestone milestone) {
  // Never destroyed: the view may paint while the process exits.
  static StartupReport* report =
      new StartupReport(VerboseOutputEnabled(), MillisecondsSinceProcessStart, WriteOutputLine);
  report->Mark(milestone);
}

}  // namespace lattice_standin
