// Runs a program from an argument vector, never through a shell, and
// collects its standard output. Its standard input and error are the null
// device. The first element names the program, looked up on PATH.
#ifndef TOOLS_ORVANTA_CRASH_RUN_PROCESS_H_
#define TOOLS_ORVANTA_CRASH_RUN_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace orvanta_crash {

// True when the program ran and exited with status 0; otherwise `error`
// says why ("cannot run x: No such file or directory", "x exited with
// status 1"). Output beyond `max_output` bytes fails the run.
bool RunProcess(const std::vector<std::string>& argv, size_t max_output, std::string* output,
                std::string* error);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_RUN_PROCESS_H_
