// GuardedCall: the edge between the engine's C++ and the C code around it.
// No exception may cross the embedding interface, the application interface,
// a window procedure or a loop that runs other code's tasks; one that reaches
// such an edge becomes one line on standard error,
//   "Lattice engine: <where> failed: <what>",
// and the call gives its neutral result. Stateless; any thread.
#ifndef EMBEDDING_STANDIN_GUARDED_CALL_H_
#define EMBEDDING_STANDIN_GUARDED_CALL_H_

#include <utility>

namespace lattice_standin {

// Writes the line for the exception being handled. Only inside a catch block.
void ReportCurrentException(const char* where) noexcept;

template <typename Body>
void GuardedCall(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    ReportCurrentException(where);
  }
}

// `fallback` when the body throws.
template <typename Result, typename Body>
Result GuardedCall(const char* where, Result fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportCurrentException(where);
    return fallback;
  }
}

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_GUARDED_CALL_H_
