// Feeds arbitrary bytes to the configuration parser, as text and into
// options that already hold values. Both loads must agree, and a document
// must change a field of the filled options exactly when the fresh load
// finds that field in it: a key the document lacks leaves the field alone.
// Seeds (fuzz_seeds/app_options/) and a dictionary of the file's keys get
// the fuzzer through the JSON parser to the walk of the parsed object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_options.h"
#include "app/log.h"

namespace {

using nimbus::AppOptions;

// Parse errors are expected and stay quiet; an assertion is a finding.
void AbortOnAssert(nimbus::LogLevel level, const char* message, void*) {
  if (level == nimbus::kLogLevelAssert) std::abort();
}

struct Field {
  const std::string& (AppOptions::*get)() const;
  void (AppOptions::*set)(const std::string&);
  const char* before;  // what the filled options hold before the load
};

const Field kFields[] = {
    {&AppOptions::package_name, &AppOptions::set_package_name, "before-package"},
    {&AppOptions::api_key, &AppOptions::set_api_key, "before-api-key"},
    {&AppOptions::app_id, &AppOptions::set_app_id, "before-app-id"},
    {&AppOptions::database_url, &AppOptions::set_database_url, "before-url"},
    {&AppOptions::tracking_id, &AppOptions::set_tracking_id, "before-tracking"},
    {&AppOptions::messaging_sender_id, &AppOptions::set_messaging_sender_id, "before-sender"},
    {&AppOptions::storage_bucket, &AppOptions::set_storage_bucket, "before-bucket"},
    {&AppOptions::project_id, &AppOptions::set_project_id, "before-project"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (nimbus::SetLogCallback(AbortOnAssert, nullptr), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<AppOptions> fresh = AppOptions::LoadFromJsonConfig(text.c_str());
  AppOptions filled;
  for (const Field& field : kFields) (filled.*field.set)(field.before);
  AppOptions* result = AppOptions::LoadFromJsonConfig(text.c_str(), &filled);
  if ((fresh != nullptr) != (result != nullptr)) std::abort();
  if (result == nullptr) return 0;
  if (result != &filled) std::abort();
  // The fresh load started empty, so an empty field there may also be a key
  // present with an empty value; the filled load then agrees with it.
  for (const Field& field : kFields) {
    const std::string& found = ((*fresh).*field.get)();
    const std::string& now = (filled.*field.get)();
    if (now != found && !(found.empty() && now == field.before)) std::abort();
  }
  return 0;
}
