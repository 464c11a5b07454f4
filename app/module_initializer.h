// ModuleInitializer: runs a module's init functions for one app, in order,
// and reports completion through a Future (no result data).
//
// A run stops at the first function that does not succeed; its future then
// stays pending. The object keeps a handle on the future of its last run, so
// while that future exists a further Initialize runs nothing and returns the
// same future. Use from one thread at a time.
#ifndef APP_MODULE_INITIALIZER_H_
#define APP_MODULE_INITIALIZER_H_

#include <vector>

#include "app/app_initializer.h"
#include "app/runtime/future.h"
#include "app/runtime/reference_counted_future_impl.h"

namespace nimbus {

typedef InitResult (*InitializerFn)(App* app, void* context);

class ModuleInitializer {
 public:
  ModuleInitializer();
  ModuleInitializer(const ModuleInitializer&) = delete;
  ModuleInitializer& operator=(const ModuleInitializer&) = delete;
  virtual ~ModuleInitializer();

  Future Initialize(App* app, void* context, const InitializerFn* init_fns, int count);
  Future Initialize(App* app, void* context, InitializerFn init_fn);
  Future LastInitializeResult();

 private:
  // Destroyed in reverse: the handle goes before the implementation.
  ReferenceCountedFutureImpl futures_;  // one slot: the last run's future
  FutureHandle future_handle_;          // the current run's future
  App* app_ = nullptr;
  void* context_ = nullptr;
  std::vector<InitializerFn> init_fns_;
  int next_index_ = 0;
};

}  // namespace nimbus

#endif  // APP_MODULE_INITIALIZER_H_
