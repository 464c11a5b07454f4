/*
 * Runs an app's list of init functions in order and reports the outcome through the single future
 * slot of futures_. Each form checks for null arguments first and returns an invalid Future on
 * failure. While the future of the last run still exists, a new call runs nothing and returns that
 * same future. Otherwise the list is copied and run until a function does not succeed; only a run
 * in which every function succeeds completes the future, with error 0 and no data.
 */
#include "app/module_initializer.h"

#include "app/log.h"

namespace nimbus {
namespace {

// The slot index used both to allocate and to read the last result; with a single slot, 0 is its
// only index.
constexpr int kInitializeFunction = 0;

}  // namespace

ModuleInitializer::ModuleInitializer() : futures_(1) {}

ModuleInitializer::~ModuleInitializer() = default;

Future ModuleInitializer::Initialize(App* app, void* context, InitializerFn init_fn) {
  if (app == nullptr) {
    LogAssert("app != nullptr");
    return Future();
  }
  if (init_fn == nullptr) {
    LogAssert("init_fn != nullptr");
    return Future();
  }
  // The address of the parameter serves as a one-element array, which the array form copies before
  // calling anything.
  return Initialize(app, context, &init_fn, 1);
}

Future ModuleInitializer::Initialize(App* app, void* context, const InitializerFn* init_fns,
                                     int count) {
  if (app == nullptr) {
    LogAssert("app != nullptr");
    return Future();
  }
  if (init_fns == nullptr) {
    LogAssert("init_fns != nullptr");
    return Future();
  }
  // The stored handle keeps the previous run's future alive: that run stands.
  if (futures_.GetFutureStatus(future_handle_) != kFutureStatusInvalid) {
    return LastInitializeResult();
  }

  future_handle_ = futures_.Alloc(kInitializeFunction);
  app_ = app;
  next_index_ = 0;
  // count is not checked against zero: with zero the loop body never runs and the future is
  // completed at once.
  init_fns_.assign(init_fns, init_fns + count);
  context_ = context;

  while (next_index_ < static_cast<int>(init_fns_.size())) {
    const InitResult result = init_fns_[next_index_](app_, context_);
    if (result == kInitResultSuccess) {
      ++next_index_;
      continue;
    }
    if (result == kInitResultFailedMissingDependency) {
      LogAssert("init_result != kInitResultFailedMissingDependency");
    }
    // The handle stays valid, so later calls return this same pending future rather than running
    // the list again.
    return LastInitializeResult();  // the future stays pending
  }

  const FutureStatus status = futures_.GetFutureStatus(future_handle_);
  if (status != kFutureStatusInvalid) {
    // The future is completed only when it is still pending; any other valid status is logged as
    // an assertion and left unchanged.
    if (status != kFutureStatusPending) {
      LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    } else {
      futures_.Complete(future_handle_, 0, nullptr);
    }
  }
  return LastInitializeResult();
}

Future ModuleInitializer::LastInitializeResult() {
  return futures_.LastResult(kInitializeFunction);
}

}  // namespace nimbus
