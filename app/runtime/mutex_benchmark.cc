/*
 * Times the Mutex primitives and Semaphore in tight loops on one thread, so the waits never block
 * and each loop measures only the cost of the calls.
 */
#include <benchmark/benchmark.h>

#include "app/runtime/mutex.h"
#include "app/runtime/semaphore.h"

namespace nimbus {
namespace {

// One uncontended Acquire/Release pair.
void BM_MutexLockUnlock(benchmark::State& state) {
  // The argument is passed straight through as the mode, so the 1 and 0 registered below pick
  // recursive and non-recursive.
  Mutex mutex(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    MutexLock lock(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexLockUnlock)
    ->Arg(Mutex::kRecursive)
    ->Arg(Mutex::kNonRecursive)
    ->ArgName("recursive");

// Acquiring a recursive mutex the caller already holds.
void BM_RecursiveMutexReacquire(benchmark::State& state) {
  Mutex mutex(Mutex::kRecursive);
  MutexLock outer(mutex);
  for (auto _ : state) {
    MutexLock inner(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecursiveMutexReacquire);

// Post comes before Wait, so each Wait finds the count its Post just added.
void BM_SemaphorePostWait(benchmark::State& state) {
  Semaphore semaphore(0);
  for (auto _ : state) {
    semaphore.Post();
    semaphore.Wait();
  }
}
BENCHMARK(BM_SemaphorePostWait);

}  // namespace
}  // namespace nimbus
