// CoreNimbusOptions: the options of one Nimbus app as the application sends
// them. Fifteen string fields; the first four are required, the other eleven
// are optional (absent, or present and possibly empty). The field order is the
// element order of the list form, which is a wire format shared with the
// application:
//   0 api_key  1 app_id  2 messaging_sender_id  3 project_id  4 option_4
//   5 database_url  6 storage_bucket  7 option_7  8 tracking_id
//   9..14 option_9..option_14
// A plain copyable value.
#ifndef NIMBUS_CORE_PLUGIN_CORE_NIMBUS_OPTIONS_H_
#define NIMBUS_CORE_PLUGIN_CORE_NIMBUS_OPTIONS_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "client_wrapper/encodable_value.h"

namespace nimbus_core_windows {

class CoreNimbusOptions {
 public:
  static constexpr size_t kListSize = 15;

  // All optionals start absent.
  CoreNimbusOptions(std::string api_key, std::string app_id, std::string messaging_sender_id,
                    std::string project_id);

  // The record of a well-formed list form: exactly 15 elements, 0 to 3
  // strings, 4 to 14 each a string or null. Nothing for any other list.
  static std::optional<CoreNimbusOptions> TryFromEncodableList(const lattice::EncodableList& list);
  // The same, taking the strings out of a list that is not needed any more
  // (a decoded payload) rather than copying them; the list is left alone
  // when it is not well formed.
  static std::optional<CoreNimbusOptions> TryFromEncodableList(lattice::EncodableList&& list);
  // As above, for a list the caller knows to be well formed; throws
  // std::invalid_argument for any other list.
  static CoreNimbusOptions FromEncodableList(const lattice::EncodableList& list);
  lattice::EncodableList ToEncodableList() const;

  const std::string& api_key() const { return api_key_; }
  void set_api_key(std::string value) { api_key_ = std::move(value); }
  const std::string& app_id() const { return app_id_; }
  void set_app_id(std::string value) { app_id_ = std::move(value); }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }
  void set_messaging_sender_id(std::string value) { messaging_sender_id_ = std::move(value); }
  const std::string& project_id() const { return project_id_; }
  void set_project_id(std::string value) { project_id_ = std::move(value); }

  // Optionals: the getter gives the text or nothing; the setter takes a text
  // (present) or std::nullopt (absent).
  using Optional = std::optional<std::string>;
  const Optional& option_4() const { return optional_[4 - kFirstOptional]; }
  void set_option_4(Optional value) { optional_[4 - kFirstOptional] = std::move(value); }
  const Optional& database_url() const { return optional_[5 - kFirstOptional]; }
  void set_database_url(Optional value) { optional_[5 - kFirstOptional] = std::move(value); }
  const Optional& storage_bucket() const { return optional_[6 - kFirstOptional]; }
  void set_storage_bucket(Optional value) { optional_[6 - kFirstOptional] = std::move(value); }
  const Optional& option_7() const { return optional_[7 - kFirstOptional]; }
  void set_option_7(Optional value) { optional_[7 - kFirstOptional] = std::move(value); }
  const Optional& tracking_id() const { return optional_[8 - kFirstOptional]; }
  void set_tracking_id(Optional value) { optional_[8 - kFirstOptional] = std::move(value); }
  const Optional& option_9() const { return optional_[9 - kFirstOptional]; }
  void set_option_9(Optional value) { optional_[9 - kFirstOptional] = std::move(value); }
  const Optional& option_10() const { return optional_[10 - kFirstOptional]; }
  void set_option_10(Optional value) { optional_[10 - kFirstOptional] = std::move(value); }
  const Optional& option_11() const { return optional_[11 - kFirstOptional]; }
  void set_option_11(Optional value) { optional_[11 - kFirstOptional] = std::move(value); }
  const Optional& option_12() const { return optional_[12 - kFirstOptional]; }
  void set_option_12(Optional value) { optional_[12 - kFirstOptional] = std::move(value); }
  const Optional& option_13() const { return optional_[13 - kFirstOptional]; }
  void set_option_13(Optional value) { optional_[13 - kFirstOptional] = std::move(value); }
  const Optional& option_14() const { return optional_[14 - kFirstOptional]; }
  void set_option_14(Optional value) { optional_[14 - kFirstOptional] = std::move(value); }

  friend bool operator==(const CoreNimbusOptions& a, const CoreNimbusOptions& b);
  friend bool operator!=(const CoreNimbusOptions& a, const CoreNimbusOptions& b) {
    return !(a == b);
  }

 private:
  static constexpr size_t kFirstOptional = 4;

  // Whether the list is the list form above, checked whole before anything is
  // taken from it, and never indexed past its end.
  static bool IsListForm(const lattice::EncodableList& list);

  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  // Elements 4 to 14 of the list form, in order.
  std::array<Optional, kListSize - kFirstOptional> optional_;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_CORE_NIMBUS_OPTIONS_H_
