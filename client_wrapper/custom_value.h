// CustomValue: one value of any type, carried inside an EncodableValue so that
// extension serializers can add their own types.
//
// The held value is immutable and shared: copying a CustomValue copies a
// reference to the same value, never the value itself, and the value is
// destroyed with the last CustomValue that refers to it, on whatever thread
// lets go of it. A moved-from CustomValue holds nothing.
//
// It can be asked whether it holds a type and for the value of that type;
// asking for a type it does not hold (or asking one that holds nothing)
// throws std::bad_any_cast.
//
// Identity: a CustomValue and its copies are one value; two CustomValues made
// separately are two values, even with equal contents. EncodableValue orders
// and compares custom values by this identity (see encodable_value.h), which
// no copy or move changes, so a copied map keyed by custom values keeps its
// order.
#ifndef CLIENT_WRAPPER_CUSTOM_VALUE_H_
#define CLIENT_WRAPPER_CUSTOM_VALUE_H_

#include <any>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace lattice {

class CustomValue {
 public:
  template <typename T,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, CustomValue>>>
  explicit CustomValue(T&& value)
      : held_(std::make_shared<Held<std::decay_t<T>>>(std::forward<T>(value))) {}

  template <typename T>
  bool Holds() const {
    return type() == typeid(T);
  }

  // The held value; throws std::bad_any_cast if the holder has another type.
  template <typename T>
  const T& Get() const {
    static_assert(!std::is_reference_v<T>, "ask for the value's type");
    if (!Holds<T>()) throw std::bad_any_cast();
    return static_cast<const Held<std::remove_cv_t<T>>&>(*held_).value;
  }

  // The held value's type; void when nothing is held.
  const std::type_info& type() const { return held_ ? held_->type() : typeid(void); }

  // The same for a value and all its copies, different for values made
  // separately while both exist; null when nothing is held.
  const void* identity() const { return held_.get(); }

 private:
  struct HeldBase {
    virtual ~HeldBase() = default;
    virtual const std::type_info& type() const = 0;
  };
  template <typename T>
  struct Held final : HeldBase {
    template <typename U>
    explicit Held(U&& held) : value(std::forward<U>(held)) {}
    const std::type_info& type() const override { return typeid(T); }
    const T value;
  };

  std::shared_ptr<const HeldBase> held_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_CUSTOM_VALUE_H_
