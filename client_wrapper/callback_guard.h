// Guards for code that the embedding interface calls from C (message and
// reply callbacks, texture and frame callbacks, plugin registration): an
// exception must not unwind through the caller's C frames, where it would end
// the process.
//
// A caught failure is written as one line to standard error:
//   <context><subject>: <what() of the exception, or "unknown exception">
// Writing the line takes no heap memory, so it works when memory has run
// out. Stateless; usable from any thread.
#ifndef CLIENT_WRAPPER_CALLBACK_GUARD_H_
#define CLIENT_WRAPPER_CALLBACK_GUARD_H_

#include <string_view>
#include <utility>

namespace lattice {

// Writes the line for the exception being handled. Call it only inside a
// catch block.
void ReportCaughtException(std::string_view context, std::string_view subject = {}) noexcept;

// Runs `body`, reporting a failure instead of passing it on. Returns whether
// `body` completed.
template <typename Body>
bool RunGuarded(std::string_view context, std::string_view subject, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    ReportCaughtException(context, subject);
    return false;
  }
}

}  // namespace lattice

#endif  // CLIENT_WRAPPER_CALLBACK_GUARD_H_
