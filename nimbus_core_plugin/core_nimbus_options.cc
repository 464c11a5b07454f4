/*
 * Builds, compares and converts CoreNimbusOptions to and from its list form: the required strings
 * first, then one element per optional, each a string or null. Both readers check the whole list
 * with IsListForm before taking anything; the const-reference reader copies a list that passed and
 * hands it to the rvalue reader, which moves each string out.
 */
#include "nimbus_core_plugin/core_nimbus_options.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace nimbus_core_windows {

using lattice::EncodableList;
using lattice::EncodableValue;

CoreNimbusOptions::CoreNimbusOptions(std::string api_key, std::string app_id,
                                     std::string messaging_sender_id, std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

bool CoreNimbusOptions::IsListForm(const EncodableList& list) {
  if (list.size() != kListSize) return false;
  // Required fields must be strings; null is refused here though it is accepted in the optional
  // slots.
  for (size_t i = 0; i < kFirstOptional; ++i) {
    if (!std::holds_alternative<std::string>(list[i])) return false;
  }
  for (size_t i = kFirstOptional; i < kListSize; ++i) {
    if (!list[i].IsNull() && !std::holds_alternative<std::string>(list[i])) return false;
  }
  return true;
}

std::optional<CoreNimbusOptions> CoreNimbusOptions::TryFromEncodableList(
    const EncodableList& list) {
  if (!IsListForm(list)) return std::nullopt;
  return TryFromEncodableList(EncodableList(list));
}

std::optional<CoreNimbusOptions> CoreNimbusOptions::TryFromEncodableList(EncodableList&& list) {
  if (!IsListForm(list)) return std::nullopt;
  // std::get on the moved variant yields the string by rvalue, so the text is moved, not copied.
  auto take = [&list](size_t i) { return std::get<std::string>(std::move(list[i])); };
  CoreNimbusOptions options(take(0), take(1), take(2), take(3));
  for (size_t i = kFirstOptional; i < kListSize; ++i) {
    // Null leaves the optional absent, while an empty string gives a present empty value.
    if (!list[i].IsNull()) options.optional_[i - kFirstOptional] = take(i);
  }
  return options;
}

CoreNimbusOptions CoreNimbusOptions::FromEncodableList(const EncodableList& list) {
  std::optional<CoreNimbusOptions> options = TryFromEncodableList(list);
  if (!options) throw std::invalid_argument("Malformed CoreNimbusOptions list");
  return std::move(*options);
}

EncodableList CoreNimbusOptions::ToEncodableList() const {
  EncodableList list;
  list.reserve(kListSize);
  list.emplace_back(api_key_);
  list.emplace_back(app_id_);
  list.emplace_back(messaging_sender_id_);
  list.emplace_back(project_id_);
  for (const Optional& value : optional_) {
    // Absent optionals become null, so FromEncodableList(ToEncodableList()) gives back an equal
    // object.
    list.push_back(value ? EncodableValue(*value) : EncodableValue());
  }
  return list;
}

bool operator==(const CoreNimbusOptions& a, const CoreNimbusOptions& b) {
  // Optionals are compared as a whole, so an absent field and a present empty one differ.
  return a.api_key_ == b.api_key_ && a.app_id_ == b.app_id_ &&
         a.messaging_sender_id_ == b.messaging_sender_id_ && a.project_id_ == b.project_id_ &&
         a.optional_ == b.optional_;
}

}  // namespace nimbus_core_windows
