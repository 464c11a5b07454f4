// Feeds arbitrary bytes to the FlexBuffer reader and, as text, to the JSON
// reader; whatever they produce must convert back without trouble, and the
// JSON writer's text must equal the plain reference writer's. What the JSON
// reader made must read back from the writer's text. The bytes also go in as
// one string and as one double, for the escaper and the number formatting on
// their own. Seeds of both kinds (fuzz_seeds/variant_util/) and a dictionary
// of JSON tokens get the fuzzer past both parsers.
#include <cmath>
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

bool AllFinite(const nimbus::Variant& value) {
  if (value.is_double()) return std::isfinite(value.double_value());
  if (value.is_vector()) {
    for (const nimbus::Variant& item : value.vector()) {
      if (!AllFinite(item)) return false;
    }
  }
  if (value.is_map()) {
    for (const auto& entry : value.map()) {
      if (!AllFinite(entry.second)) return false;
    }
  }
  return true;
}

// Equality up to the number's type: the text of a double with an integral
// value ("1", "-0") reads back as an integer.
bool SameReadBack(const nimbus::Variant& a, const nimbus::Variant& b) {
  if (a.is_numeric() && b.is_numeric()) {
    const auto number = [](const nimbus::Variant& v) {
      return v.is_int64() ? static_cast<double>(v.int64_value()) : v.double_value();
    };
    return a.is_int64() && b.is_int64() ? a.int64_value() == b.int64_value()
                                        : number(a) == number(b);
  }
  if (a.is_vector() && b.is_vector()) {
    if (a.vector().size() != b.vector().size()) return false;
    for (size_t i = 0; i < a.vector().size(); ++i) {
      if (!SameReadBack(a.vector()[i], b.vector()[i])) return false;
    }
    return true;
  }
  if (a.is_map() && b.is_map()) {
    if (a.map().size() != b.map().size()) return false;
    for (auto x = a.map().begin(), y = b.map().begin(); x != a.map().end(); ++x, ++y) {
      if (x->first != y->first || !SameReadBack(x->second, y->second)) return false;
    }
    return true;
  }
  return a == b;
}

// Non-finite doubles are written as text that is not JSON.
void CheckReadBack(const nimbus::Variant& value) {
  if (!AllFinite(value)) return;
  if (!SameReadBack(value, nimbus::JsonToVariant(nimbus::VariantToJson(value).c_str()))) {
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
  const nimbus::Variant from_json = nimbus::JsonToVariant(text.c_str());
  Exercise(from_json, /*round_trip=*/false);
  CheckReadBack(from_json);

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
