// Access to a bridge record carried in an EncodableValue as a CustomValue.
#ifndef NIMBUS_CORE_PLUGIN_RECORD_VALUE_H_
#define NIMBUS_CORE_PLUGIN_RECORD_VALUE_H_

#include <variant>

#include "client_wrapper/custom_value.h"
#include "client_wrapper/encodable_value.h"

namespace nimbus_core_windows {

// The T held by `custom`, or null when it holds another type.
template <typename T>
const T* RecordIn(const lattice::CustomValue& custom) {
  return custom.Holds<T>() ? &custom.Get<T>() : nullptr;
}

// The T held by `value`, or null unless it is a CustomValue holding a T.
template <typename T>
const T* RecordIn(const lattice::EncodableValue& value) {
  const auto* custom = std::get_if<lattice::CustomValue>(&value);
  return custom ? RecordIn<T>(*custom) : nullptr;
}

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_RECORD_VALUE_H_
