// ErrorOr<T>: the result of a bridge request, holding exactly one of a T
// (success) or a LatticeError. Built implicitly from either alternative so
// that an implementation can write `result(response)` or `result(error)`.
#ifndef NIMBUS_CORE_PLUGIN_ERROR_OR_H_
#define NIMBUS_CORE_PLUGIN_ERROR_OR_H_

#include <utility>
#include <variant>

#include "nimbus_core_plugin/lattice_error.h"

namespace nimbus_core_windows {

template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : v_(value) {}                   // NOLINT: implicit by design
  ErrorOr(T&& value) : v_(std::move(value)) {}             // NOLINT
  ErrorOr(const LatticeError& error) : v_(error) {}        // NOLINT
  ErrorOr(LatticeError&& error) : v_(std::move(error)) {}  // NOLINT

  bool has_error() const { return std::holds_alternative<LatticeError>(v_); }

  // Valid only when has_error() is false.
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }

  // Valid only when has_error() is true.
  const LatticeError& error() const { return std::get<LatticeError>(v_); }

 private:
  std::variant<T, LatticeError> v_;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_ERROR_OR_H_
