// Conversions between Variant and JSON text or FlexBuffer data.
//
// JSON writing: compact (no blanks) or pretty (one element per line, nested
// levels indented by two blanks, one blank after a key's colon). Map members
// come in the map's key order; every key is written as the JSON string of its
// AsString text. Doubles use 17 significant digits (%.17g). Strings escape
// '"', '\\' and \b \f \n \r \t with a backslash, other controls and DEL as
// \u00XX, well-formed UTF-8 as \uXXXX (a surrogate pair beyond U+FFFF), and
// each byte that does not start a well-formed sequence as \xXX; hex digits are
// upper case. Non-finite doubles are written as a C++ stream writes them
// ("nan", "-inf", ...), which is not valid JSON. The text is sized first and
// written into a single allocation.
//
// Failures: a blob anywhere in the value, or a map key that is not Int64,
// Double, Bool or a string, logs an error and makes the whole result empty
// (empty text, empty bytes). FlexBuffer blobs read back as Null.
#ifndef APP_RUNTIME_VARIANT_UTIL_H_
#define APP_RUNTIME_VARIANT_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/runtime/variant.h"
#include "flatbuffers/flexbuffers.h"

namespace nimbus {

// Compact JSON text of `value`, or "" on failure.
std::string VariantToJson(const Variant& value);
std::string VariantToJson(const Variant& value, bool pretty);
std::string VariantToJson(const std::vector<Variant>& list);
std::string VariantToJson(const std::map<Variant, Variant>& map);

// The value of JSON `json` (strings as MutableString, numbers as Int64 or
// Double, objects as Map); Null when `json` is null or does not parse.
Variant JsonToVariant(const char* json);

// FlexBuffer bytes of `value`, or empty bytes on failure.
std::vector<uint8_t> VariantToFlexbuffer(const Variant& value);
std::vector<uint8_t> VariantToFlexbuffer(const std::vector<Variant>& list);
std::vector<uint8_t> VariantToFlexbuffer(const std::map<Variant, Variant>& map);

// Converts an already trusted FlexBuffer value (for instance one this process
// built). Containers nested deeper than kMaxFlexbufferDepth read as Null.
Variant FlexbufferToVariant(const flexbuffers::Reference& ref);

// Converts untrusted FlexBuffer bytes: the buffer is verified first, and the
// result may not grow beyond a fixed multiple of the input's size (shared
// parts of a hostile buffer could otherwise expand without bound). Null, with
// an error logged, when either check fails.
Variant FlexbufferToVariant(const uint8_t* data, size_t size);

// Deepest container nesting FlexbufferToVariant converts.
constexpr size_t kMaxFlexbufferDepth = 64;

}  // namespace nimbus

#endif  // APP_RUNTIME_VARIANT_UTIL_H_
