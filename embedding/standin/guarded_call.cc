#include "embedding/standin/guarded_call.h"

#include <exception>
#include <string>

#include "embedding/standin/output_streams.h"

namespace lattice_standin {

void ReportCurrentException(const char* where) noexcept {
  try {
    std::string what = "an unknown exception";
    try {
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    WriteErrorLine(std::string("Lattice engine: ") + where + " failed: " + what);
  } catch (...) {
    // Not even the line could be written; there is nobody left to tell.
  }
}

}  // namespace lattice_standin
