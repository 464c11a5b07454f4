/*
 * Copies option fields between the application's CoreNimbusOptions and the app core's
 * nimbus::AppOptions, field by field; the two directions are not inverses, since only database URL
 * and storage bucket come back, and only when not empty.
 */
#include "nimbus_core_plugin/app_options_conversion.h"

namespace nimbus_core_windows {
namespace {

// Maps the app core's empty text to an absent optional, so "" becomes absent while "bucket" stays
// present as "bucket".
CoreNimbusOptions::Optional UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

nimbus::AppOptions ToAppOptions(const CoreNimbusOptions& request) {
  nimbus::AppOptions options;
  options.set_api_key(request.api_key());
  options.set_app_id(request.app_id());
  options.set_messaging_sender_id(request.messaging_sender_id());
  options.set_project_id(request.project_id());
  // A present but empty value is still set here, so the app core gets an empty text rather than
  // nothing.
  if (request.database_url()) options.set_database_url(*request.database_url());
  if (request.storage_bucket()) options.set_storage_bucket(*request.storage_bucket());
  if (request.tracking_id()) options.set_tracking_id(*request.tracking_id());
  return options;
}

CoreNimbusOptions FromAppOptions(const nimbus::AppOptions& options) {
  CoreNimbusOptions result(options.api_key(), options.app_id(), options.messaging_sender_id(),
                           options.project_id());
  result.set_database_url(UnlessEmpty(options.database_url()));
  result.set_storage_bucket(UnlessEmpty(options.storage_bucket()));
  return result;
}

}  // namespace nimbus_core_windows
