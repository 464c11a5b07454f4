/*
 * Joins the dump's memory list and each thread's stack into one list, searched front to back.
 */
#include "tools/orvanta_crash/address_space.h"

namespace orvanta_crash {

AddressSpace::AddressSpace(const Minidump& dump) : ranges_(dump.memory) {
  for (const DumpThread& thread : dump.threads) ranges_.push_back(thread.stack);
}

const MemoryRange* AddressSpace::Find(uint64_t address) const {
  for (const MemoryRange& range : ranges_) {
    // Subtracting first keeps the bounds check from wrapping.
    if (address >= range.start && address - range.start < range.bytes.size()) return &range;
  }
  return nullptr;
}

bool AddressSpace::Read64(uint64_t address, uint64_t* value) const {
  for (const MemoryRange& range : ranges_) {
    if (address >= range.start && range.bytes.Read(address - range.start, value)) return true;
  }
  return false;
}

}  // namespace orvanta_crash
