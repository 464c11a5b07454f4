// Feeds arbitrary bytes to the FlexBuffer reader and, as text, to the JSON
// reader; whatever they produce must convert back without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"

namespace {

// Keeps the output quiet; a failed internal check still ends the run.
void FuzzLogCallback(nimbus::LogLevel level, const char* message, void*) {
  if (level == nimbus::kLogLevelAssert) abort();
}

// `round_trip`: the value must also read back from its own FlexBuffer (true
// for what the FlexBuffer reader made; JSON may nest one level deeper than a
// verified FlexBuffer allows).
void Exercise(const nimbus::Variant& value, bool round_trip) {
  const std::string json = nimbus::VariantToJson(value);
  nimbus::VariantToJson(value, /*pretty=*/true);
  const std::vector<uint8_t> bytes = nimbus::VariantToFlexbuffer(value);
  // Readers never produce blobs, so both writers must succeed.
  if (json.empty() || bytes.empty()) abort();
  if (round_trip && value == value &&  // NaN never equals itself
      nimbus::FlexbufferToVariant(bytes.data(), bytes.size()) != value) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbus::SetLogCallback(&FuzzLogCallback, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(nimbus::FlexbufferToVariant(data, size), /*round_trip=*/true);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Exercise(nimbus::JsonToVariant(text.c_str()), /*round_trip=*/false);
  return 0;
}
