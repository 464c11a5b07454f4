// Feeds arbitrary bytes to the configuration parser, as text and into
// options that already hold values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_options.h"
#include "app/log.h"

namespace {

// Parse errors are expected and stay quiet; an assertion is a finding.
void AbortOnAssert(nimbus::LogLevel level, const char* message, void*) {
  if (level == nimbus::kLogLevelAssert) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (nimbus::SetLogCallback(AbortOnAssert, nullptr), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<nimbus::AppOptions> fresh = nimbus::AppOptions::LoadFromJsonConfig(text.c_str());
  nimbus::AppOptions existing;
  existing.set_api_key("existing-key");
  nimbus::AppOptions* result = nimbus::AppOptions::LoadFromJsonConfig(text.c_str(), &existing);
  // Both calls must agree on success.
  if ((fresh != nullptr) != (result != nullptr)) std::abort();
  return 0;
}
