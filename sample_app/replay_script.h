// The replay file of the sample application: one message per line, the
// channel name, a tab, and the message in the lattice-codec notation. Empty
// lines and lines starting with '#' are skipped; a line ending in "\r\n" is
// read without the '\r'. A line without a tab, or with an empty channel or
// message, is malformed: it is reported with its 1-based line number and the
// rest of the file is still read.
#ifndef SAMPLE_APP_REPLAY_SCRIPT_H_
#define SAMPLE_APP_REPLAY_SCRIPT_H_

#include <string>
#include <vector>

namespace sample_app {

struct ReplayLine {
  int line_number;
  std::string channel;
  std::string message;  // in notation, still to be parsed
};

struct ReplayProblem {
  int line_number;
  std::string reason;
};

struct ReplayScript {
  std::vector<ReplayLine> lines;
  std::vector<ReplayProblem> problems;
};

ReplayScript ParseReplayScript(const std::string& text);

}  // namespace sample_app

#endif  // SAMPLE_APP_REPLAY_SCRIPT_H_
