// Feeds arbitrary bytes to the FlexBuffer reader and, as text, to the JSON
// reader; whatever they produce must convert back without trouble, and the
// JSON writer's text must equal the plain reference writer's. The bytes also
// go in as one string and as one double, for the escaper and the number
// formatting on their own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/runtime/variant.h"
#include "app/runtime/variant_testing.h"
#include "app/runtime/variant_util.h"

namespace {

// Keeps the output quiet; a failed internal check still ends the run.
void FuzzLogCallback(nimbus::LogLevel level, const char* message, void*) {
  if (level == nimbus::kLogLevelAssert) abort();
}

void CheckJson(const nimbus::Variant& value) {
  for (bool pretty : {false, true}) {
    if (nimbus::VariantToJson(value, pretty) !=
        nimbus::ReferenceJsonWriter::Convert(value, pretty)) {
      abort();
    }
  }
}

// `round_trip`: the value must also read back from its own FlexBuffer (true
// for what the FlexBuffer reader made; JSON may nest one level deeper than a
// verified FlexBuffer allows).
void Exercise(const nimbus::Variant& value, bool round_trip) {
  const std::string json = nimbus::VariantToJson(value);
  const std::vector<uint8_t> bytes = nimbus::VariantToFlexbuffer(value);
  // Readers never produce blobs, so both writers must succeed.
  if (json.empty() || bytes.empty()) abort();
  CheckJson(value);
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

  nimbus::Variant string;
  string.set_mutable_string(text, /*use_small_string=*/false);
  CheckJson(string);
  if (size >= sizeof(double)) {
    double number;
    memcpy(&number, data, sizeof(number));
    CheckJson(nimbus::Variant(number));
  }
  return 0;
}
