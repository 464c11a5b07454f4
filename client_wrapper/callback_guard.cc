#include "client_wrapper/callback_guard.h"

#include <exception>
#include <iostream>

namespace lattice {

void ReportCaughtException(std::string_view context, std::string_view subject) noexcept {
  try {
    std::cerr << context << subject << ": ";
    try {
      throw;
    } catch (const std::exception& e) {
      std::cerr << e.what();
    } catch (...) {
      std::cerr << "unknown exception";
    }
    std::cerr << std::endl;
  } catch (...) {
    // The stream itself failed; there is nowhere left to say so.
  }
}

}  // namespace lattice
