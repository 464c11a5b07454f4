// CustomValue: one copyable value of any type, carried inside an
// EncodableValue so that extension serializers can add their own types.
//
// The holder owns its value. It can be asked whether it holds a type and for
// the value of that type; asking for a type it does not hold throws
// std::bad_any_cast. Two CustomValue objects never compare equal: they are
// ordered by their own addresses (see encodable_value.h).
#ifndef CLIENT_WRAPPER_CUSTOM_VALUE_H_
#define CLIENT_WRAPPER_CUSTOM_VALUE_H_

#include <any>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace lattice {

class CustomValue {
 public:
  template <typename T,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, CustomValue>>>
  explicit CustomValue(T&& value) : value_(std::forward<T>(value)) {}

  template <typename T>
  bool Holds() const {
    return value_.type() == typeid(T);
  }

  // The held value; throws std::bad_any_cast if the holder has another type.
  template <typename T>
  const T& Get() const {
    return std::any_cast<const T&>(value_);
  }

  const std::type_info& type() const { return value_.type(); }

 private:
  std::any value_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_CUSTOM_VALUE_H_
