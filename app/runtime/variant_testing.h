// Test helper: readable Variants in test failure messages.
#ifndef APP_RUNTIME_VARIANT_TESTING_H_
#define APP_RUNTIME_VARIANT_TESTING_H_

#include <ostream>
#include <string>

#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"

namespace nimbus {

// Picked up by GoogleTest through argument-dependent lookup.
inline void PrintTo(const Variant& value, std::ostream* os) {
  if (value.is_blob()) {
    *os << Variant::TypeName(value.type()) << " of " << value.blob_size() << " bytes";
    return;
  }
  const std::string json = VariantToJson(value);
  *os << Variant::TypeName(value.type()) << ' '
      << (json.empty() ? std::string("(not JSON)") : json);
}

}  // namespace nimbus

#endif  // APP_RUNTIME_VARIANT_TESTING_H_
