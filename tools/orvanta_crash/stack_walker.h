// The call stack of a thread, from its registers and the stack memory the
// dump holds.
//
// Frame 0 is the thread's RIP. While the code of the current frame lies in
// a module whose binary is at hand, the caller is found with the binary's
// unwind data (x64_unwinder.h). Where that is not possible (no binary, code
// in no module, unreadable stack), the rest of the stack is scanned from
// the current RSP upwards for values that point into a module's code: the
// executable sections where the binary is at hand, else the whole image.
// Scanned frames may include stale values left on the stack; they are
// marked as such. The walk ends at a return address of 0, when RSP stops
// growing, at the end of the stack memory, or after `max_frames` frames.
#ifndef TOOLS_ORVANTA_CRASH_STACK_WALKER_H_
#define TOOLS_ORVANTA_CRASH_STACK_WALKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvanta_crash/address_space.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/x64_registers.h"

namespace orvanta_crash {

// A module as the walk sees it; `image` (not owned) is null when its binary
// is not at hand or does not match. `name` is for the note.
struct WalkModule {
  uint64_t base = 0;
  uint64_t size = 0;
  const PeImage* image = nullptr;
  std::string name;

  bool Contains(uint64_t address) const { return address - base < size; }
};

struct StackFrame {
  enum class Found { kContext, kUnwind, kScan };
  uint64_t address = 0;  // frame 0: where the thread stopped; then return addresses
  Found found = Found::kContext;
};

struct StackWalk {
  std::vector<StackFrame> frames;
  bool truncated = false;  // stopped at max_frames
  std::string note;        // why unwinding gave way to scanning, if it did
};

StackWalk WalkStack(const X64Registers& registers, const AddressSpace& memory,
                    const std::vector<WalkModule>& modules, size_t max_frames);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_STACK_WALKER_H_
