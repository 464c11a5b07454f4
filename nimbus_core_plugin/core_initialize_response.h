// CoreInitializeResponse: what the host tells the application about one
// initialised Nimbus app. Four fields, in the element order of the list form
// (a wire format shared with the application):
//   0 name  1 options (CoreNimbusOptions)  2 optional_flag  3 plugin_constants
// The options live in a heap object owned by the response; copying a response
// copies them. A plain copyable value otherwise.
#ifndef NIMBUS_CORE_PLUGIN_CORE_INITIALIZE_RESPONSE_H_
#define NIMBUS_CORE_PLUGIN_CORE_INITIALIZE_RESPONSE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "client_wrapper/encodable_value.h"
#include "nimbus_core_plugin/core_nimbus_options.h"

namespace nimbus_core_windows {

class CoreInitializeResponse {
 public:
  static constexpr size_t kListSize = 4;

  // optional_flag starts absent.
  CoreInitializeResponse(std::string name, const CoreNimbusOptions& options,
                         lattice::EncodableMap plugin_constants);
  CoreInitializeResponse(const CoreInitializeResponse& other);
  CoreInitializeResponse& operator=(const CoreInitializeResponse& other);
  CoreInitializeResponse(CoreInitializeResponse&&) noexcept = default;
  CoreInitializeResponse& operator=(CoreInitializeResponse&&) noexcept = default;
  ~CoreInitializeResponse() = default;

  // The record of a well-formed list form: exactly 4 elements; 0 a string,
  // 1 a custom value holding a CoreNimbusOptions, 2 a bool or null, 3 a map.
  // Nothing for any other list.
  static std::optional<CoreInitializeResponse> TryFromEncodableList(
      const lattice::EncodableList& list);
  // The same, taking the name and the constants out of a list that is not
  // needed any more (a decoded payload) rather than copying them, so that
  // responses nested in constants are never copied; the list is left alone
  // when it is not well formed.
  static std::optional<CoreInitializeResponse> TryFromEncodableList(lattice::EncodableList&& list);
  // As above, for a list the caller knows to be well formed; throws
  // std::invalid_argument for any other list.
  static CoreInitializeResponse FromEncodableList(const lattice::EncodableList& list);
  lattice::EncodableList ToEncodableList() const;

  const std::string& name() const { return name_; }
  void set_name(std::string value) { name_ = std::move(value); }
  const CoreNimbusOptions& options() const { return *options_; }
  void set_options(const CoreNimbusOptions& value) { *options_ = value; }
  const std::optional<bool>& optional_flag() const { return optional_flag_; }
  void set_optional_flag(std::optional<bool> value) { optional_flag_ = value; }
  const lattice::EncodableMap& plugin_constants() const { return plugin_constants_; }
  void set_plugin_constants(lattice::EncodableMap value) { plugin_constants_ = std::move(value); }

  // Compares the plugin constants structurally, so constants that hold custom
  // values are equal only when they hold the same values or copies of them
  // (see custom_value.h).
  friend bool operator==(const CoreInitializeResponse& a, const CoreInitializeResponse& b);
  friend bool operator!=(const CoreInitializeResponse& a, const CoreInitializeResponse& b) {
    return !(a == b);
  }

 private:
  // Whether the list is the list form above, checked whole before anything is
  // taken from it.
  static bool IsListForm(const lattice::EncodableList& list);

  std::string name_;
  std::unique_ptr<CoreNimbusOptions> options_;  // never null, except moved-from
  std::optional<bool> optional_flag_;
  lattice::EncodableMap plugin_constants_;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_CORE_INITIALIZE_RESPONSE_H_
