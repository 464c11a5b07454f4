#include "tools/orvanta_crash/symbolizer.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include "tools/orvanta_crash/run_process.h"

namespace orvanta_crash {
namespace {

// addr2line's output for a few hundred addresses is a few tens of kilobytes.
constexpr size_t kMaxOutput = 16 << 20;

std::string CleanFunction(const std::string& function) {
  return function == "??" ? std::string() : function;
}

std::string CleanFileLine(std::string file_line) {
  // The builds map their folders to "." (-ffile-prefix-map), which addr2line
  // joins with the file's own "./": the path from the source root is enough.
  while (file_line.rfind("./", 0) == 0) file_line.erase(0, 2);
  const size_t discriminator = file_line.find(" (discriminator ");
  if (discriminator != std::string::npos) file_line.erase(discriminator);
  if (file_line.rfind("??:", 0) == 0) return std::string();
  const size_t colon = file_line.rfind(':');
  if (colon != std::string::npos &&
      (file_line.substr(colon) == ":0" || file_line.substr(colon) == ":?")) {
    file_line.erase(colon);  // a file but no line: keep the file
  }
  return file_line;
}

}  // namespace

bool ParseAddr2lineOutput(const std::string& text, size_t count,
                          std::vector<SourceStack>* sources) {
  sources->clear();
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> pending;  // function and file lines of the current address
  auto finish = [&]() {
    if (sources->empty()) return pending.empty();
    if (pending.size() % 2 != 0 || pending.empty()) return false;
    for (size_t i = 0; i < pending.size(); i += 2) {
      sources->back().push_back({CleanFunction(pending[i]), CleanFileLine(pending[i + 1])});
    }
    pending.clear();
    return true;
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("0x", 0) == 0) {
      if (!finish()) return false;
      sources->emplace_back();
    } else {
      pending.push_back(line);
    }
  }
  return finish() && sources->size() == count;
}

bool Addr2lineSymbolizer::Lookup(const std::string& debug_file,
                                 const std::vector<uint64_t>& addresses,
                                 std::vector<SourceStack>* sources, std::string* error) {
  std::vector<std::string> argv = {program_, "-a", "-f", "-C", "-i", "-e", debug_file};
  for (uint64_t address : addresses) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
    argv.push_back(text);
  }
  std::string output;
  if (!RunProcess(argv, kMaxOutput, &output, error)) return false;
  if (!ParseAddr2lineOutput(output, addresses.size(), sources)) {
    *error = program_ + " wrote output that is not one entry per address";
    return false;
  }
  return true;
}

}  // namespace orvanta_crash
