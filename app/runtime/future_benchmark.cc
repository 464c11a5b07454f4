// Allocating, completing and releasing many futures with one callback each.
#include "app/runtime/future.h"
#include "app/runtime/reference_counted_future_impl.h"
#include "benchmark/benchmark.h"

namespace nimbus {
namespace {

void CountCompletion(const Future* future, void* counter) { ++*static_cast<int*>(counter); }

void BM_CompleteFuturesWithOneCallbackEach(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // A fresh implementation per iteration, so its setup and teardown are timed too.
    ReferenceCountedFutureImpl impl(1);
    int completed = 0;
    for (int i = 0; i < count; ++i) {
      // Each future is allocated, gets one callback while pending, and completes at once, which
      // runs the callback.
      FutureHandle handle = impl.Alloc(0);
      impl.AddCompletionCallback(handle, &CountCompletion, &completed, nullptr, false);
      impl.Complete(handle, 0, nullptr);
    }
    // Every completion must have incremented completed, or the result is marked as an error.
    if (completed != count) state.SkipWithError("a callback did not run");
  }
  // Items per iteration equal count, so the reported rate is per future.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CompleteFuturesWithOneCallbackEach)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbus
