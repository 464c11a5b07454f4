// Scheduling and running many zero-delay requests on one scheduler.
#include <atomic>

#include "app/runtime/scheduler.h"
#include "app/runtime/semaphore.h"
#include "benchmark/benchmark.h"

namespace nimbus {
namespace scheduler {
namespace {

// Each iteration builds a fresh scheduler, so the timing includes starting the worker on the first
// Schedule and joining it in the destructor.
void BM_ScheduleAndRunZeroDelayRequests(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Scheduler scheduler;
    std::atomic<int> remaining{count};
    Semaphore all_ran(0);
    for (int i = 0; i < count; ++i) {
      scheduler.Schedule([&] {
        // Only the decrement that reaches zero posts, so the main thread wakes once, after the
        // last of count runs.
        if (--remaining == 0) all_ran.Post();
      });
    }
    all_ran.Wait();
  }
  // For example, 3 iterations of 100000 report 300000 items.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleAndRunZeroDelayRequests)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace scheduler
}  // namespace nimbus
