// One future implementation per owner (a module, an object), created on first
// request and kept until the owner releases it. Thread-safe.
#ifndef APP_FUTURE_API_REGISTRY_H_
#define APP_FUTURE_API_REGISTRY_H_

#include <cstddef>

#include "app/runtime/reference_counted_future_impl.h"

namespace nimbus {

// The owner's implementation; created with last_result_count slots when the
// owner has none yet. Owned by the registry.
ReferenceCountedFutureImpl* FutureApiForOwner(const void* owner, size_t last_result_count);
// Destroys the owner's implementation, if any.
void ReleaseFutureApiForOwner(const void* owner);

}  // namespace nimbus

#endif  // APP_FUTURE_API_REGISTRY_H_
