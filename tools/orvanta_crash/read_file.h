// Reads a whole plain file into memory; anything else at the path (a
// folder, a FIFO, a device) fails at once rather than blocking or reading
// without end.
#ifndef TOOLS_ORVANTA_CRASH_READ_FILE_H_
#define TOOLS_ORVANTA_CRASH_READ_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta_crash {

// False with a short reason in `error` ("no such file", "not a plain file",
// "larger than N bytes", ...).
bool ReadFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>* bytes,
              std::string* error);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_READ_FILE_H_
