/*
 * Replaces the global allocation functions with ones that put a header in front of every block,
 * recording its size and the id of the probe that counted it, so Release can undo the count for
 * blocks of the live probe. Allocate counts only on the thread that made the live probe. It fails
 * a request first when the fail countdown reaches zero or when the request would take live bytes
 * past the limit. HeapProbe resets the shared counters on construction and publishes its id last;
 * on destruction it clears the id, so later allocations and frees go uncounted.
 */
#include "client_wrapper/heap_probe_testing.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace lattice {
namespace testing_support {
namespace {

// In front of every block; its size keeps the block as aligned as malloc
// made it, which is what the plain operator new promises.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
  uint64_t probe;  // the probe that counted the block, or 0
};
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ <= alignof(BlockHeader),
              "blocks must stay aligned for operator new");

std::atomic<uint64_t> g_probe{0};  // the live probe, 0 if none
// Source of probe ids; adding one to its old value makes the first id 1, so 0 stays free to mean
// none.
std::atomic<uint64_t> g_last_probe{0};
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_failures{0};
std::atomic<size_t> g_limit{std::numeric_limits<size_t>::max()};
// Counted allocations to let through before one fails; -1: none fails.
std::atomic<int64_t> g_fail_countdown{-1};
// Whether this thread made the live probe. Constant-initialised, so reading
// it never allocates.
thread_local bool t_watched = false;

void* Fail(bool nothrow) {
  if (nothrow) return nullptr;
  throw std::bad_alloc();
}

void* Allocate(size_t size, bool nothrow) {
  const uint64_t probe = t_watched ? g_probe.load(std::memory_order_relaxed) : 0;
  if (probe != 0) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const size_t limit = g_limit.load(std::memory_order_relaxed);
    const size_t live = g_live.load(std::memory_order_relaxed);
    const int64_t countdown = g_fail_countdown.load(std::memory_order_relaxed);
    // With a countdown of 2, the next two counted allocations store 1 and 0 and succeed; the third
    // reads 0, stores -1 and fails, and no later one fails.
    if (countdown >= 0) {
      g_fail_countdown.store(countdown - 1, std::memory_order_relaxed);
    }
    // Checking size first keeps limit - size from wrapping; with limit 100, live 60 and size 50,
    // 60 > 50 fails the request.
    if (countdown == 0 || size > limit || live > limit - size) {
      g_failures.fetch_add(1, std::memory_order_relaxed);
      return Fail(nothrow);
    }
  }
  if (size > std::numeric_limits<size_t>::max() - sizeof(BlockHeader)) {
    return Fail(nothrow);
  }
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) {
    return Fail(nothrow);
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->probe = probe;
  if (probe != 0) {
    const size_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
    size_t peak = g_peak.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads peak, so the loop ends once peak is at least live.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return header + 1;
}

void Release(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  // A block counted by an earlier probe is not subtracted, since the current probe's counters were
  // reset without it.
  if (header->probe != 0 && header->probe == g_probe.load(std::memory_order_relaxed)) {
    g_live.fetch_sub(header->size, std::memory_order_relaxed);
  }
  std::free(header);
}

}  // namespace

HeapProbe::HeapProbe() : id_(g_last_probe.fetch_add(1) + 1) {
  g_live = 0;
  g_peak = 0;
  g_allocations = 0;
  g_failures = 0;
  g_limit = std::numeric_limits<size_t>::max();
  g_fail_countdown = -1;
  t_watched = true;
  // The id is published after the resets and after marking this thread, so no allocation is
  // counted against stale counters.
  g_probe = id_;
}

HeapProbe::~HeapProbe() {
  g_probe = 0;
  g_fail_countdown = -1;
  t_watched = false;
}

size_t HeapProbe::live_bytes() const { return g_live; }
size_t HeapProbe::peak_bytes() const { return g_peak; }
size_t HeapProbe::allocations() const { return g_allocations; }
size_t HeapProbe::failures() const { return g_failures; }
void HeapProbe::set_limit(size_t bytes) { g_limit = bytes; }
void HeapProbe::FailNextAllocation(size_t skipped) {
  g_fail_countdown = static_cast<int64_t>(skipped);
}

}  // namespace testing_support
}  // namespace lattice

// The replaced global forms. The over-aligned ones stay the runtime's, which
// pair among themselves.
using lattice::testing_support::Allocate;
using lattice::testing_support::Release;

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
