// The crashed process's memory as far as the dump holds it: the threads'
// stacks and the memory list. Reads that are not wholly inside one range
// fail. Points into the dump's bytes, like the Minidump it is made from.
#ifndef TOOLS_ORVANTA_CRASH_ADDRESS_SPACE_H_
#define TOOLS_ORVANTA_CRASH_ADDRESS_SPACE_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/orvanta_crash/minidump.h"

namespace orvanta_crash {

class AddressSpace {
 public:
  AddressSpace() = default;
  explicit AddressSpace(std::vector<MemoryRange> ranges) : ranges_(std::move(ranges)) {}
  explicit AddressSpace(const Minidump& dump);

  bool Read64(uint64_t address, uint64_t* value) const;
  // The range holding `address`, or null.
  const MemoryRange* Find(uint64_t address) const;

 private:
  std::vector<MemoryRange> ranges_;
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_ADDRESS_SPACE_H_
