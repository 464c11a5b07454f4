// AppOptions: the identifiers a Nimbus app is created with (API key, app id,
// project id and their companions), eight strings that are empty when unset.
// A plain copyable value.
//
// Missing required options (app id, API key, project id) can be filled from a
// Nimbus configuration file: JSON in the layout of app/nimbus_services.fbs,
// parsed against that schema, verified, and mapped field by field. Files are
// searched as "nimbus-services-desktop.json", then "nimbus-services.json",
// each behind the configuration-file directory (initially empty: the working
// directory). Every failure is logged; nothing is thrown.
//
// The loaders run on the caller's thread and take no lock; the configuration
// directory is process-wide and meant to be set before apps are created.
#ifndef APP_APP_OPTIONS_H_
#define APP_APP_OPTIONS_H_

#include <memory>
#include <string>

namespace nimbus {

class AppOptions {
 public:
  // Largest configuration file that is read, in bytes.
  static constexpr long kMaxConfigFileSize = 512000;

  const std::string& package_name() const { return package_name_; }
  void set_package_name(const std::string& value) { package_name_ = value; }
  const std::string& api_key() const { return api_key_; }
  void set_api_key(const std::string& value) { api_key_ = value; }
  const std::string& app_id() const { return app_id_; }
  void set_app_id(const std::string& value) { app_id_ = value; }
  const std::string& database_url() const { return database_url_; }
  void set_database_url(const std::string& value) { database_url_ = value; }
  const std::string& tracking_id() const { return tracking_id_; }
  void set_tracking_id(const std::string& value) { tracking_id_ = value; }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }
  void set_messaging_sender_id(const std::string& value) { messaging_sender_id_ = value; }
  const std::string& storage_bucket() const { return storage_bucket_; }
  void set_storage_bucket(const std::string& value) { storage_bucket_ = value; }
  const std::string& project_id() const { return project_id_; }
  void set_project_id(const std::string& value) { project_id_ = value; }

  // Fills the empty ones of app id, API key and project id (and no other
  // field) from the first configuration file that loads. Returns whether all
  // three are set now; when they already were, no file is touched.
  bool PopulateRequiredWithDefaults();

  // Parses configuration JSON (NUL-terminated) into `options`. Returns
  // `options`, or null on failure; fields set before the failure stay set.
  static AppOptions* LoadFromJsonConfig(const char* config, AppOptions* options);
  // As above into new options, which are returned only on success.
  static std::unique_ptr<AppOptions> LoadFromJsonConfig(const char* config);

  // Reads the file at the UTF-8 path (at most kMaxConfigFileSize bytes) and
  // parses it into `options`. A missing, unreadable or larger file, or one
  // that is not a plain file (a FIFO, a device; never waited on), fails
  // without a message of its own.
  static bool LoadFromJsonConfigFile(const char* path, AppOptions* options);

  // Loads the first configuration file that parses. `options` is changed
  // only by the file that loads; returns `options` or null.
  static AppOptions* LoadDefault(AppOptions* options);
  static std::unique_ptr<AppOptions> LoadDefault();

  // Sets the folder in front of the configuration file names; a separator is
  // appended unless the text is empty or already ends in '/' or '\\'.
  static void SetConfigFileDirectory(const std::string& directory);
  static std::string GetConfigFileDirectory();

 private:
  std::string package_name_;
  std::string api_key_;
  std::string app_id_;
  std::string database_url_;
  std::string tracking_id_;
  std::string messaging_sender_id_;
  std::string storage_bucket_;
  std::string project_id_;
};

}  // namespace nimbus

#endif  // APP_APP_OPTIONS_H_
