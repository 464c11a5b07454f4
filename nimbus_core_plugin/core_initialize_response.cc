/*
 * Builds, copies, compares and converts CoreInitializeResponse to and from its four-element list
 * form. Both list readers first check the whole list with IsListForm; the const-reference reader
 * then copies the list and hands it to the rvalue reader, which moves the name and constants out
 * and copies the options out of their custom value.
 */
#include "nimbus_core_plugin/core_initialize_response.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

CoreInitializeResponse::CoreInitializeResponse(std::string name, const CoreNimbusOptions& options,
                                               EncodableMap plugin_constants)
    : name_(std::move(name)),
      options_(std::make_unique<CoreNimbusOptions>(options)),
      plugin_constants_(std::move(plugin_constants)) {}

// Deep-copies the options into a new heap object, so the copy and the original never share one
// CoreNimbusOptions.
CoreInitializeResponse::CoreInitializeResponse(const CoreInitializeResponse& other)
    : name_(other.name_),
      options_(std::make_unique<CoreNimbusOptions>(*other.options_)),
      optional_flag_(other.optional_flag_),
      plugin_constants_(other.plugin_constants_) {}

CoreInitializeResponse& CoreInitializeResponse::operator=(const CoreInitializeResponse& other) {
  // Builds a full copy first and then move-assigns it, so nothing of *this changes if copying
  // throws; self-assignment is skipped.
  if (this != &other) *this = CoreInitializeResponse(other);
  return *this;
}

bool CoreInitializeResponse::IsListForm(const EncodableList& list) {
  // The size test comes first so the indexing below stays in range; a null flag is accepted and
  // later leaves optional_flag_ absent.
  return list.size() == kListSize && std::holds_alternative<EncodableMap>(list[3]) &&
         RecordIn<CoreNimbusOptions>(list[1]) != nullptr &&
         std::holds_alternative<std::string>(list[0]) &&
         (list[2].IsNull() || std::holds_alternative<bool>(list[2]));
}

std::optional<CoreInitializeResponse> CoreInitializeResponse::TryFromEncodableList(
    const EncodableList& list) {
  if (!IsListForm(list)) return std::nullopt;
  // Copies only after the check passes, so a refused list costs no copy; the rvalue overload
  // checks again on the copy.
  return TryFromEncodableList(EncodableList(list));
}

std::optional<CoreInitializeResponse> CoreInitializeResponse::TryFromEncodableList(
    EncodableList&& list) {
  if (!IsListForm(list)) return std::nullopt;
  // Name and constants are moved out, but the options are copied from inside the custom value,
  // which stays in the list.
  CoreInitializeResponse response(std::get<std::string>(std::move(list[0])),
                                  *RecordIn<CoreNimbusOptions>(list[1]),
                                  std::get<EncodableMap>(std::move(list[3])));
  if (const auto* flag = std::get_if<bool>(&list[2])) response.optional_flag_ = *flag;
  return response;
}

CoreInitializeResponse CoreInitializeResponse::FromEncodableList(const EncodableList& list) {
  std::optional<CoreInitializeResponse> response = TryFromEncodableList(list);
  if (!response) throw std::invalid_argument("Malformed CoreInitializeResponse list");
  return std::move(*response);
}

EncodableList CoreInitializeResponse::ToEncodableList() const {
  EncodableList list;
  list.reserve(kListSize);
  list.emplace_back(name_);
  list.emplace_back(CustomValue(*options_));
  // An absent flag is written as null, which the readers turn back into an absent flag.
  list.push_back(optional_flag_ ? EncodableValue(*optional_flag_) : EncodableValue());
  list.emplace_back(plugin_constants_);
  return list;
}

bool operator==(const CoreInitializeResponse& a, const CoreInitializeResponse& b) {
  return a.name_ == b.name_ && *a.options_ == *b.options_ && a.optional_flag_ == b.optional_flag_ &&
         a.plugin_constants_ == b.plugin_constants_;
}

}  // namespace nimbus_core_windows
