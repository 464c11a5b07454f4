/*
 * Loads AppOptions from Nimbus configuration JSON. The text is parsed with a flatbuffers parser
 * against the compiled schema, the resulting buffer is verified, and then project_info and the
 * first client that names an Android package are copied field by field. The file loader turns the
 * UTF-8 path into a native path and reads it through the heartbeat file reader with a size cap.
 * LoadDefault tries the two file names behind the configured directory, loading each into a copy.
 * PopulateRequiredWithDefaults reads the files only when a required field is empty.
 */
#include "app/app_options.h"

#include <codecvt>
#include <filesystem>
#include <locale>
#include <stdexcept>

#include "app/heartbeat/storage_file.h"
#include "app/log.h"
#include "app/nimbus_services_generated.h"
#include "app/nimbus_services_schema.h"
#include "app/runtime/path.h"
#include "flatbuffers/idl.h"

namespace nimbus {
namespace {

// Also the search order: the desktop file is tried first.
const char* const kConfigFileNames[] = {
    "nimbus-services-desktop.json",
    "nimbus-services.json",
};

// Prepended as-is to each file name; empty means relative to the working directory.
std::string g_config_file_directory;

// Copies a present flatbuffers string into the field; an absent one leaves
// the field as it was.
void SetIfPresent(const flatbuffers::String* value, std::string* field) {
  if (value != nullptr) *field = value->str();
}

// The first client that names an Android package, or null.
const fbs::Client* SelectClient(const fbs::NimbusServices& root) {
  // The client list is optional in the buffer.
  if (root.client() == nullptr) return nullptr;
  for (const fbs::Client* client : *root.client()) {
    const fbs::ClientInfo* info = client->client_info();
    // Clients without Android package info are skipped. If the first client lacks it and the
    // second has it, the second is chosen, along with its API keys.
    if (info != nullptr && info->android_client_info() != nullptr &&
        info->android_client_info()->package_name() != nullptr) {
      return client;
    }
  }
  return nullptr;
}

// The standard converter rejects malformed UTF-8 (the Windows file functions
// would otherwise open a different name); its message is logged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool Utf8ToUtf16(const char* utf8, std::u16string* utf16, std::string* error) {
  try {
    // from_bytes throws std::range_error on malformed UTF-8; that message becomes the error text.
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
    *utf16 = converter.from_bytes(utf8);
    return true;
  } catch (const std::range_error& e) {
    *error = e.what();
    return false;
  }
}
#pragma GCC diagnostic pop

}  // namespace

AppOptions* AppOptions::LoadFromJsonConfig(const char* config, AppOptions* options) {
  flatbuffers::IDLOptions parser_options;
  // Unknown JSON keys are skipped rather than failing the parse, so files with extra sections
  // still load.
  parser_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(parser_options);
  // The same parser first learns the schema and then reads the JSON against it. A schema failure
  // is logged at assert level, which the fuzzer treats as a finding.
  if (!parser.Parse(kNimbusServicesSchema)) {
    LogError("parse_schema_ok");
    LogAssert("Failed to load Nimbus resource schema: %s.", parser.error_.c_str());
    return nullptr;
  }
  // A null config is parsed as empty text, which fails like any other unparsable input.
  if (!parser.Parse(config != nullptr ? config : "")) {
    LogError(
        "Failed to parse Nimbus config: %s. Check the config string passed to "
        "App::CreateFromJsonConfig()",
        parser.error_.c_str());
    return nullptr;
  }
  const uint8_t* buffer = parser.builder_.GetBufferPointer();
  const size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(buffer, size);
  // A buffer of four bytes or fewer is rejected before the verifier sees it.
  if (size <= 4 || !fbs::VerifyNimbusServicesBuffer(verifier)) {
    LogError(
        "Failed to parse Nimbus config: integrity check failed. Check the "
        "config string passed to App::CreateFromJsonConfig()");
    return nullptr;
  }
  const fbs::NimbusServices& root = *fbs::GetNimbusServices(buffer);

  // Owns only options made here; options passed in by the caller are never freed.
  std::unique_ptr<AppOptions> made;
  if (options == nullptr) {
    made.reset(new AppOptions);
    options = made.get();
  }

  // Goes false when project_info or a client is missing, but the field report below still runs.
  bool loaded = true;
  const fbs::ProjectInfo* project = root.project_info();
  if (project == nullptr) {
    LogError("'project_info' not found in Nimbus config.");
    loaded = false;
  } else {
    SetIfPresent(project->nimbus_url(), &options->database_url_);
    SetIfPresent(project->project_number(), &options->messaging_sender_id_);
    SetIfPresent(project->storage_bucket(), &options->storage_bucket_);
    SetIfPresent(project->project_id(), &options->project_id_);

    const fbs::Client* client = SelectClient(root);
    if (client == nullptr) {
      LogError(
          "'client' data (oauth client ID, API key etc.) not found in Nimbus "
          "config.");
      loaded = false;
    } else {
      const fbs::ClientInfo& info = *client->client_info();
      // SelectClient guaranteed that client_info, android_client_info and package_name are all
      // present. Unlike the SetIfPresent fields, the package name is always overwritten.
      options->package_name_ = info.android_client_info()->package_name()->str();
      if (client->api_key() != nullptr) {
        // The first key with a current_key wins. If none has one, api_key_ keeps its earlier
        // value.
        for (const fbs::ApiKey* key : *client->api_key()) {
          if (key->current_key() != nullptr) {
            options->api_key_ = key->current_key()->str();
            break;
          }
        }
      }
      SetIfPresent(info.mobilesdk_app_id(), &options->app_id_);
      const fbs::Services* services = client->services();
      if (services != nullptr && services->analytics_service() != nullptr &&
          services->analytics_service()->analytics_property() != nullptr) {
        SetIfPresent(services->analytics_service()->analytics_property()->tracking_id(),
                     &options->tracking_id_);
      }
    }
  }

  // Reads the options as they stand, including values set before the call, so a filled field does
  // not warn. Package name, tracking id and sender id are not reported.
  const struct {
    const std::string* field;
    const char* label;
  } kReported[] = {
      {&options->database_url_, "Database URL"},
      {&options->storage_bucket_, "Storage bucket"},
      {&options->project_id_, "Project ID"},
      {&options->api_key_, "API key"},
      {&options->app_id_, "App ID"},
  };
  for (const auto& reported : kReported) {
    if (reported.field->empty()) LogWarning("%s not set in the Nimbus config.", reported.label);
  }

  // On failure, fields already written into the caller's options stay written.
  if (!loaded) return nullptr;  // `made`, if any, goes with it
  // Hands the newly made options to the caller; the plain pointer is now their only owner.
  made.release();
  return options;
}

std::unique_ptr<AppOptions> AppOptions::LoadFromJsonConfig(const char* config) {
  return std::unique_ptr<AppOptions>(LoadFromJsonConfig(config, nullptr));
}

bool AppOptions::LoadFromJsonConfigFile(const char* path, AppOptions* options) {
  if (path == nullptr) return false;
  std::u16string utf16_path;
  std::string error;
  if (!Utf8ToUtf16(path, &utf16_path, &error)) {
    LogError("Can't convert path '%s' to UTF-16: %s", path, error.c_str());
    return false;
  }
  // Read like the heartbeat file: a plain file only, so that a FIFO or
  // device at the path fails at once instead of blocking app creation.
  std::string text;
  // The path object converts the UTF-16 text to the platform's native string. Any result other
  // than kOk fails without a message here.
  if (heartbeat::ReadFileContents(std::filesystem::path(utf16_path).native(),
                                  static_cast<size_t>(kMaxConfigFileSize),
                                  &text) != heartbeat::FileReadResult::kOk) {
    return false;
  }
  // The string guarantees the NUL terminator that the parser needs.
  return LoadFromJsonConfig(text.c_str(), options) != nullptr;
}

AppOptions* AppOptions::LoadDefault(AppOptions* options) {
  std::unique_ptr<AppOptions> made;
  if (options == nullptr) {
    made.reset(new AppOptions);
    options = made.get();
  }
  // Both full paths are kept for the error message.
  std::string tried[2];
  for (int i = 0; i < 2; ++i) {
    tried[i] = g_config_file_directory + kConfigFileNames[i];
    // Each file loads into a copy, so a file that fails half-way leaves
    // nothing behind for the next one to be mixed with.
    AppOptions candidate(*options);
    if (LoadFromJsonConfigFile(tried[i].c_str(), &candidate)) {
      *options = candidate;
      made.release();
      return options;
    }
  }
  LogError("Unable to load Nimbus app options ([%s] are missing or malformed)",
           (tried[0] + ", " + tried[1]).c_str());
  return nullptr;
}

std::unique_ptr<AppOptions> AppOptions::LoadDefault() {
  return std::unique_ptr<AppOptions>(LoadDefault(nullptr));
}

bool AppOptions::PopulateRequiredWithDefaults() {
  // Any empty required field triggers one LoadDefault, and only empty fields are taken from it.
  // With app_id set and api_key empty, only api_key (and project_id if empty) come from the file.
  if (app_id_.empty() || api_key_.empty() || project_id_.empty()) {
    const std::unique_ptr<AppOptions> defaults = LoadDefault();
    if (defaults == nullptr) {
      LogError(
          "Failed to load default options when attempting to populate missing "
          "fields");
    } else {
      if (app_id_.empty()) app_id_ = defaults->app_id_;
      if (api_key_.empty()) api_key_ = defaults->api_key_;
      if (project_id_.empty()) project_id_ = defaults->project_id_;
    }
  }
  // The file may itself lack a required field, so the three are checked again after filling.
  if (!app_id_.empty() && !api_key_.empty() && !project_id_.empty()) return true;
  LogError("App ID, API key, and Project ID must be specified in App options.");
  return false;
}

void AppOptions::SetConfigFileDirectory(const std::string& directory) {
  g_config_file_directory = directory;
  // "conf" becomes "conf" plus the separator, "conf/" stays as it is, and empty stays empty.
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    g_config_file_directory += kPreferredPathSeparator;
  }
}

std::string AppOptions::GetConfigFileDirectory() { return g_config_file_directory; }

}  // namespace nimbus
