// HeapProbe: watches what one thread takes from the heap, for tests and
// fuzzers that check how much memory code needs, or how it copes when memory
// runs out.
//
// Linking heap_probe_testing.cc (the lattice_heap_probe object library)
// replaces the global operator new and delete of the whole binary, except the
// over-aligned forms: every block gets a small header with its size and the
// probe that counted it, if any. While a probe lives, blocks allocated on the
// thread that made it are counted until they are freed, on whatever thread;
// allocations of other threads are never counted, nor failed.
//
// One probe at a time in a process, used from the thread that made it. The
// shared counters are atomics.
#ifndef CLIENT_WRAPPER_HEAP_PROBE_TESTING_H_
#define CLIENT_WRAPPER_HEAP_PROBE_TESTING_H_

#include <cstddef>
#include <cstdint>

namespace lattice {
namespace testing_support {

class HeapProbe {
 public:
  HeapProbe();
  ~HeapProbe();
  HeapProbe(const HeapProbe&) = delete;
  HeapProbe& operator=(const HeapProbe&) = delete;

  // Bytes of counted blocks not yet freed, and the most there ever were.
  size_t live_bytes() const;
  size_t peak_bytes() const;
  // Counted allocations so far, including failed ones; and the failed ones.
  size_t allocations() const;
  size_t failures() const;

  // From now on an allocation that would take the live bytes above `bytes`
  // fails (std::bad_alloc; null for the nothrow forms), as it would in a
  // process with only that much memory left.
  void set_limit(size_t bytes);
  // The counted allocation that follows `skipped` more successful ones
  // fails, once; by default the next one.
  void FailNextAllocation(size_t skipped = 0);

 private:
  uint64_t id_;
};

}  // namespace testing_support
}  // namespace lattice

#endif  // CLIENT_WRAPPER_HEAP_PROBE_TESTING_H_
