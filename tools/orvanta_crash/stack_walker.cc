/*
 * Builds the frame list in two phases. It first unwinds with each module's binary for as long as
 * that works, then scans the stack words above the last known RSP for values that land in module
 * code. Both phases share the max_frames limit, and note records why unwinding stopped.
 */
#include "tools/orvanta_crash/stack_walker.h"

#include "tools/orvanta_crash/hex_text.h"
#include "tools/orvanta_crash/x64_unwinder.h"

namespace orvanta_crash {
namespace {

const WalkModule* FindModule(const std::vector<WalkModule>& modules, uint64_t address) {
  for (const WalkModule& module : modules) {
    if (module.Contains(address)) return &module;
  }
  return nullptr;
}

// A module without a binary counts as code over its whole range, because its sections cannot be
// checked.
bool IsCode(const std::vector<WalkModule>& modules, uint64_t address) {
  const WalkModule* module = FindModule(modules, address);
  if (module == nullptr) return false;
  return module->image == nullptr ||
         module->image->IsCode(static_cast<uint32_t>(address - module->base));
}

}  // namespace

StackWalk WalkStack(const X64Registers& registers, const AddressSpace& memory,
                    const std::vector<WalkModule>& modules, size_t max_frames) {
  StackWalk walk;
  if (max_frames == 0) return walk;
  walk.frames.push_back({registers.rip, StackFrame::Found::kContext});

  X64Registers current = registers;
  // first is true only for the frame where the thread stopped, and it is passed to UnwindFrame.
  for (bool first = true;; first = false) {
    if (walk.frames.size() == max_frames) {
      walk.truncated = true;
      return walk;
    }
    const WalkModule* module = FindModule(modules, current.rip);
    if (module == nullptr || module->image == nullptr) {
      walk.note = module == nullptr ? Hex(current.rip) + " is in no module"
                                    : "no binary at hand for " + module->name;
      break;
    }
    X64Registers caller = current;
    std::string why;
    if (!UnwindFrame(*module->image, module->base, memory, first, &caller, &why)) {
      walk.note = why;
      break;
    }
    if (caller.rip == 0) return walk;  // the thread's first frame
    // Requiring RSP to rise strictly keeps the loop from running forever on a frame that unwinds
    // to itself.
    if (caller.rsp() <= current.rsp()) {
      walk.note = "the stack pointer did not move up at " + Hex(current.rip);
      return walk;
    }
    walk.frames.push_back({caller.rip, StackFrame::Found::kUnwind});
    current = caller;
  }

  // Rounds RSP up to a multiple of 8, for example 0x10000104 becomes 0x10000108.
  const uint64_t from = (current.rsp() + 7) & ~uint64_t{7};
  if (from < current.rsp()) return walk;  // at the very top of the address space
  uint64_t value = 0;
  // The test slot >= from ends the scan if slot + 8 wraps past 2^64. Otherwise the scan ends at
  // the first word that cannot be read.
  for (uint64_t slot = from; slot >= from && memory.Read64(slot, &value); slot += 8) {
    if (!IsCode(modules, value)) continue;
    if (walk.frames.size() == max_frames) {
      walk.truncated = true;
      break;
    }
    walk.frames.push_back({value, StackFrame::Found::kScan});
  }
  return walk;
}

}  // namespace orvanta_crash
