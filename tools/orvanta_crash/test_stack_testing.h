// Stack memory for the unwinder and stack walker tests: a zeroed range of
// the crashed process's address space with words put at addresses.
#ifndef TOOLS_ORVANTA_CRASH_TEST_STACK_TESTING_H_
#define TOOLS_ORVANTA_CRASH_TEST_STACK_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/orvanta_crash/address_space.h"
#include "tools/orvanta_crash/minidump_builder_testing.h"

namespace orvanta_crash {

class TestStack {
 public:
  TestStack(uint64_t start, size_t size) : start_(start), bytes_(size) {}

  void Put(uint64_t address, uint64_t value) {
    ASSERT_TRUE(address >= start_ && address - start_ + 8 <= bytes_.size()) << address;
    Put64(bytes_, address - start_, value);
  }
  uint64_t start() const { return start_; }
  uint64_t end() const { return start_ + bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  AddressSpace Space() const { return AddressSpace({MemoryRange{start_, ByteView(bytes_)}}); }

 private:
  uint64_t start_;
  std::vector<uint8_t> bytes_;
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_TEST_STACK_TESTING_H_
