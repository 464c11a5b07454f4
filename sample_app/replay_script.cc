/*
 * Splits replay text with std::getline and numbers every physical line, blank and comment ones
 * included, so each reported number matches the file. Each remaining line becomes either a
 * ReplayLine or a ReplayProblem.
 */
#include "sample_app/replay_script.h"

#include <sstream>

namespace sample_app {

ReplayScript ParseReplayScript(const std::string& text) {
  ReplayScript script;
  std::istringstream input(text);
  std::string line;
  int line_number = 0;
  while (std::getline(input, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    // Only the first tab separates, so any later tabs stay in the message.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      script.problems.push_back({line_number, "no tab between the channel and the message"});
    } else if (tab == 0) {
      script.problems.push_back({line_number, "the channel name is empty"});
    } else if (tab + 1 == line.size()) {
      script.problems.push_back({line_number, "the message is empty"});
    } else {
      script.lines.push_back({line_number, line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  return script;
}

}  // namespace sample_app
