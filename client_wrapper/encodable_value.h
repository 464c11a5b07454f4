// EncodableValue: the value tree of platform messages.
//
// A tagged union of fourteen alternatives. The alternative index is part of
// the contract: it is the first key of the ordering and what extension
// serializers test, so the order below must never change.
//
//   0 null   1 bool   2 int32   3 int64   4 double   5 string (bytes, not
//   validated)   6 byte list   7 int32 list   8 int64 list   9 double list
//   10 EncodableList   11 EncodableMap   12 CustomValue   13 float list
//
// Values are copied deeply and moved cheaply; lists and maps own their
// elements (a CustomValue's held value is immutable and shared by its copies:
// see custom_value.h). Reading an alternative the value does not hold
// (std::get) throws std::bad_variant_access; values are never converted.
//
// Ordering (operator<), which keeps EncodableMap sorted and so fixes the order
// in which map entries are encoded: a lower alternative index is less; within
// one alternative, nulls are equivalent, false < true, numbers compare
// numerically (a NaN is neither less nor greater than anything), strings and
// typed lists compare lexicographically (string bytes as unsigned), lists
// and maps compare lexicographically over their elements or (key, value)
// entries. CustomValues compare by identity (the address of the value they
// share with their copies, CustomValue::identity()): custom values made
// separately are never equivalent, whatever they hold, and a copy is
// equivalent to its source. Copying or moving a value never changes how it
// orders, so a copy of a map keyed by custom values (or by lists or maps
// holding them) is ordered and finds every key; the order among such keys is
// the order of those addresses, the same in the copy as in the source.
// operator== is structural (NaN is unequal to itself; a CustomValue equals
// itself and its copies).
#ifndef CLIENT_WRAPPER_ENCODABLE_VALUE_H_
#define CLIENT_WRAPPER_ENCODABLE_VALUE_H_

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "client_wrapper/custom_value.h"

namespace lattice {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

class EncodableValue
    : public std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                          std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                          std::vector<double>, EncodableList, EncodableMap, CustomValue,
                          std::vector<float>> {
 public:
  using Variant =
      std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                   std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                   std::vector<double>, EncodableList, EncodableMap, CustomValue,
                   std::vector<float>>;

  // Alternative indexes, for code that switches on index().
  enum Index : size_t {
    kNull = 0,
    kBool,
    kInt32,
    kInt64,
    kDouble,
    kString,
    kByteList,
    kInt32List,
    kInt64List,
    kDoubleList,
    kList,
    kMap,
    kCustom,
    kFloatList,
  };

  using Variant::Variant;
  EncodableValue() = default;
  // Without this a string literal would silently become a bool.
  explicit EncodableValue(const char* string) : Variant(std::string(string)) {}
  EncodableValue(const CustomValue& value) : Variant(value) {}
  EncodableValue(CustomValue&& value) : Variant(std::move(value)) {}

  bool IsNull() const { return index() == kNull; }

  const Variant& variant() const { return *this; }
  Variant& variant() { return *this; }
};

bool operator<(const EncodableValue& a, const EncodableValue& b);
bool operator==(const EncodableValue& a, const EncodableValue& b);
inline bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }

// A readable rendering for logs and test failures; not a stable format.
std::ostream& operator<<(std::ostream& out, const EncodableValue& value);

}  // namespace lattice

#endif  // CLIENT_WRAPPER_ENCODABLE_VALUE_H_
