#include "app/runtime/variant_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "app/log.h"
#include "flatbuffers/idl.h"

namespace nimbus {
namespace {

constexpr char kBlobsNotSupported[] =
    "Variants containing blobs are not supported.";
constexpr char kBadMapKey[] =
    "Variants of non-fundamental types may not be used as map keys.";

// ---- JSON writing -------------------------------------------------------
//
// Two passes over the tree: the first checks that every value converts and
// adds up an upper bound of the text's length, the second writes into one
// buffer of that size through a raw pointer. Plain string text counts at its
// length; escapes, numbers, booleans and non-ASCII bytes count at their
// longest form, and the text is cut to its real length at the end.

// How a byte of string text is written.
enum CharClass : uint8_t {
  kPlain,       // printable ASCII, copied as is
  kShortEscape, // backslash and one letter: \" \\ \b \f \n \r \t
  kControl,     // other controls and DEL: \u00XX
  kHigh,        // 0x80 and above: \uXXXX of a UTF-8 sequence, else \xXX
};

struct CharTables {
  CharClass cls[256];
  // Output bytes beyond the first one that the byte may cost at most. A high
  // byte costs 4 as a lone \xXX; in a valid sequence of 2, 3 or 4 bytes the
  // \uXXXX (twice for 4 bytes) averages 3, 2 or 3 per byte.
  uint8_t extra[256];
  char short_escape[256];
};

constexpr CharTables MakeCharTables() {
  CharTables t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.cls[c] = kHigh;
      t.extra[c] = 3;
    } else if (c < 0x20 || c == 0x7F) {
      t.cls[c] = kControl;
      t.extra[c] = 5;
    } else {
      t.cls[c] = kPlain;
      t.extra[c] = 0;
    }
  }
  const char pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                           {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
  for (const auto& pair : pairs) {
    const auto c = static_cast<unsigned char>(pair[0]);
    t.cls[c] = kShortEscape;
    t.extra[c] = 1;
    t.short_escape[c] = pair[1];
  }
  return t;
}

constexpr CharTables kCharTables = MakeCharTables();

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Longest text of an int64 ("-9223372036854775808") and of a double at 17
// significant digits ("-2.2250738585072014e-308").
constexpr size_t kMaxInt64Chars = 20;
constexpr size_t kMaxDoubleChars = 24;

char* WriteHex4(unsigned value, char* p) {
  p[0] = kHexDigits[(value >> 12) & 15];
  p[1] = kHexDigits[(value >> 8) & 15];
  p[2] = kHexDigits[(value >> 4) & 15];
  p[3] = kHexDigits[value & 15];
  return p + 4;
}

// The code point of the UTF-8 sequence at s[i] and its length in `*size`;
// -1 when s[i] does not start a well-formed (shortest, non-surrogate,
// at most U+10FFFF) sequence complete within `len`.
int32_t DecodeUtf8(const unsigned char* s, size_t len, size_t i, size_t* size) {
  const unsigned lead = s[i];
  size_t n;
  int32_t code;
  int32_t min;
  if (lead >= 0xC0 && lead < 0xE0) {
    n = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    n = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    n = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (len - i < n) return -1;
  for (size_t k = 1; k < n; ++k) {
    const unsigned next = s[i + k];
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | static_cast<int32_t>(next & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return -1;
  }
  *size = n;
  return code;
}

// Whether any of the eight bytes in `word` is not kPlain: below 0x20, 0x7F
// or above, '"' or '\\'. Exact for the word as a whole (a borrow can only
// mark bytes beside one that is not plain).
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

bool HasZeroByte(uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

bool HasEscape(uint64_t word) {
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word;
  const uint64_t del_or_high = (word + kOnes) | word;
  return ((below_space | del_or_high) & kHighBits) != 0 ||
         HasZeroByte(word ^ ('"' * kOnes)) || HasZeroByte(word ^ ('\\' * kOnes));
}

uint64_t LoadWord(const unsigned char* s) {
  uint64_t word;
  memcpy(&word, s, sizeof(word));
  return word;
}

// Upper bound of the escaped, quoted text of `text` (`len` bytes). Words of
// plain text, by far the most common, cost nothing beyond their length.
size_t MeasureString(const char* text, size_t len) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t extra = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    if (!HasEscape(LoadWord(s + i))) continue;
    for (size_t k = i; k < i + 8; ++k) extra += kCharTables.extra[s[k]];
  }
  for (; i < len; ++i) extra += kCharTables.extra[s[i]];
  return len + extra + 2;
}

char* WriteString(const char* text, size_t len, char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  *p++ = '"';
  size_t i = 0;
  while (true) {
    // Plain text a word at a time, then byte by byte up to the next escape.
    while (i + 8 <= len) {
      const uint64_t word = LoadWord(s + i);
      if (HasEscape(word)) break;
      memcpy(p, &word, sizeof(word));
      p += 8;
      i += 8;
    }
    while (i < len && kCharTables.cls[s[i]] == kPlain) *p++ = static_cast<char>(s[i++]);
    if (i == len) break;
    const unsigned char c = s[i];
    switch (kCharTables.cls[c]) {
      case kShortEscape:
        p[0] = '\\';
        p[1] = kCharTables.short_escape[c];
        p += 2;
        ++i;
        break;
      case kControl:
        p[0] = '\\';
        p[1] = 'u';
        p = WriteHex4(c, p + 2);
        ++i;
        break;
      default: {
        size_t size = 0;
        const int32_t code = DecodeUtf8(s, len, i, &size);
        if (code < 0) {
          // Not UTF-8: the byte alone, and go on with the next one.
          p[0] = '\\';
          p[1] = 'x';
          p[2] = kHexDigits[c >> 4];
          p[3] = kHexDigits[c & 15];
          p += 4;
          ++i;
        } else if (code <= 0xFFFF) {
          p[0] = '\\';
          p[1] = 'u';
          p = WriteHex4(static_cast<unsigned>(code), p + 2);
          i += size;
        } else {
          const unsigned base = static_cast<unsigned>(code) - 0x10000;
          p[0] = '\\';
          p[1] = 'u';
          p = WriteHex4(0xD800 + (base >> 10), p + 2);
          p[0] = '\\';
          p[1] = 'u';
          p = WriteHex4(0xDC00 + (base & 0x3FF), p + 2);
          i += size;
        }
        break;
      }
    }
  }
  *p++ = '"';
  return p;
}

char* WriteLiteral(const char* text, size_t len, char* p) {
  memcpy(p, text, len);
  return p + len;
}

// A double as a stream at precision 17 writes it: printf's %.17g, which
// std::to_chars gives for finite values. Non-finite ones go through the stream
// itself, since the C libraries disagree on them (mingw writes a negative NaN
// as "nan", glibc as "-nan").
char* WriteDouble(double value, char* p) {
  if (!std::isfinite(value)) {
    std::ostringstream stream;
    stream.precision(std::numeric_limits<double>::max_digits10);
    stream << value;
    const std::string text = stream.str();
    return WriteLiteral(text.data(), std::min(text.size(), kMaxDoubleChars), p);
  }
  char buffer[32];
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                  std::chars_format::general,
                                  std::numeric_limits<double>::max_digits10)
                        .ptr;
  return WriteLiteral(
      buffer, std::min(static_cast<size_t>(end - buffer), kMaxDoubleChars), p);
}

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}

  // First pass: false, with one error logged, when something does not
  // convert; else adds the bound of the text to `*size`.
  bool Measure(const Variant& value, size_t depth, size_t* size) const {
    switch (value.type()) {
      case Variant::kInternalTypeNull:
        *size += 4;
        return true;
      case Variant::kInternalTypeInt64:
        *size += kMaxInt64Chars;
        return true;
      case Variant::kInternalTypeDouble:
        *size += kMaxDoubleChars;
        return true;
      case Variant::kInternalTypeBool:
        *size += 5;
        return true;
      case Variant::kInternalTypeVector:
        return MeasureList(value.vector(), depth, size);
      case Variant::kInternalTypeMap:
        return MeasureMap(value.map(), depth, size);
      case Variant::kInternalTypeStaticBlob:
      case Variant::kInternalTypeMutableBlob:
        LogError("%s", kBlobsNotSupported);
        return false;
      default: {
        const char* text = value.string_value();
        *size += MeasureString(text, strlen(text));
        return true;
      }
    }
  }

  bool MeasureList(const std::vector<Variant>& list, size_t depth,
                   size_t* size) const {
    // Brackets, commas, and each element's and the closing bracket's line.
    *size += 2 + list.size() + NewLineSize(depth) +
             list.size() * NewLineSize(depth + 1);
    for (const Variant& item : list) {
      if (!Measure(item, depth + 1, size)) return false;
    }
    return true;
  }

  bool MeasureMap(const std::map<Variant, Variant>& map, size_t depth,
                  size_t* size) const {
    *size += 2 + map.size() * (1 + (pretty_ ? 2 : 1)) + NewLineSize(depth) +
             map.size() * NewLineSize(depth + 1);
    for (const auto& entry : map) {
      if (!entry.first.is_fundamental_type()) {
        LogError("%s", kBadMapKey);
        return false;
      }
      if (entry.first.is_string()) {
        const char* text = entry.first.string_value();
        *size += MeasureString(text, strlen(text));
      } else {
        const Variant key = entry.first.AsString();
        const char* text = key.string_value();
        *size += MeasureString(text, strlen(text));
      }
      if (!Measure(entry.second, depth + 1, size)) return false;
    }
    return true;
  }

  // Second pass, on a value that Measure accepted.
  char* Write(const Variant& value, size_t depth, char* p) const {
    switch (value.type()) {
      case Variant::kInternalTypeNull:
        return WriteLiteral("null", 4, p);
      case Variant::kInternalTypeInt64:
        return std::to_chars(p, p + kMaxInt64Chars, value.int64_value()).ptr;
      case Variant::kInternalTypeDouble:
        return WriteDouble(value.double_value(), p);
      case Variant::kInternalTypeBool:
        return value.bool_value() ? WriteLiteral("true", 4, p)
                                  : WriteLiteral("false", 5, p);
      case Variant::kInternalTypeVector:
        return WriteList(value.vector(), depth, p);
      case Variant::kInternalTypeMap:
        return WriteMap(value.map(), depth, p);
      default: {
        const char* text = value.string_value();
        return WriteString(text, strlen(text), p);
      }
    }
  }

  char* WriteList(const std::vector<Variant>& list, size_t depth,
                  char* p) const {
    *p++ = '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) *p++ = ',';
      p = NewLine(depth + 1, p);
      p = Write(list[i], depth + 1, p);
    }
    p = NewLine(depth, p);
    *p++ = ']';
    return p;
  }

  char* WriteMap(const std::map<Variant, Variant>& map, size_t depth,
                 char* p) const {
    *p++ = '{';
    bool first = true;
    for (const auto& entry : map) {
      if (!first) *p++ = ',';
      first = false;
      p = NewLine(depth + 1, p);
      if (entry.first.is_string()) {
        const char* text = entry.first.string_value();
        p = WriteString(text, strlen(text), p);
      } else {
        const Variant key = entry.first.AsString();
        const char* text = key.string_value();
        p = WriteString(text, strlen(text), p);
      }
      *p++ = ':';
      if (pretty_) *p++ = ' ';
      p = Write(entry.second, depth + 1, p);
    }
    p = NewLine(depth, p);
    *p++ = '}';
    return p;
  }

 private:
  size_t NewLineSize(size_t depth) const { return pretty_ ? 1 + 2 * depth : 0; }

  char* NewLine(size_t depth, char* p) const {
    if (!pretty_) return p;
    *p++ = '\n';
    memset(p, ' ', 2 * depth);
    return p + 2 * depth;
  }

  const bool pretty_;
};

// Sizes the text with `measure`, then writes it with `write` into one buffer.
template <typename MeasureFn, typename WriteFn>
std::string ConvertToJson(MeasureFn measure, WriteFn write) {
  size_t size = 0;
  if (!measure(&size)) return std::string();
  std::string text(size, '\0');
  char* const begin = &text[0];
  char* const end = write(begin);
  text.resize(static_cast<size_t>(end - begin));
  return text;
}

// ---- FlexBuffer writing -------------------------------------------------

bool AddToBuilder(const Variant& value, flexbuffers::Builder* fbb);

bool AddList(const std::vector<Variant>& list, flexbuffers::Builder* fbb) {
  const size_t start = fbb->StartVector();
  for (const Variant& item : list) {
    if (!AddToBuilder(item, fbb)) return false;
  }
  fbb->EndVector(start, /*typed=*/false, /*fixed=*/false);
  return true;
}

bool AddMap(const std::map<Variant, Variant>& map, flexbuffers::Builder* fbb) {
  const size_t start = fbb->StartMap();
  for (const auto& entry : map) {
    if (!entry.first.is_fundamental_type()) {
      LogError("%s", kBadMapKey);
      return false;
    }
    fbb->Key(entry.first.AsString().string_value());
    if (!AddToBuilder(entry.second, fbb)) return false;
  }
  fbb->EndMap(start);
  return true;
}

bool AddToBuilder(const Variant& value, flexbuffers::Builder* fbb) {
  switch (value.type()) {
    case Variant::kInternalTypeNull:
      fbb->Null();
      return true;
    case Variant::kInternalTypeInt64:
      fbb->Int(value.int64_value());
      return true;
    case Variant::kInternalTypeDouble:
      fbb->Double(value.double_value());
      return true;
    case Variant::kInternalTypeBool:
      fbb->Bool(value.bool_value());
      return true;
    case Variant::kInternalTypeVector:
      return AddList(value.vector(), fbb);
    case Variant::kInternalTypeMap:
      return AddMap(value.map(), fbb);
    case Variant::kInternalTypeStaticBlob:
    case Variant::kInternalTypeMutableBlob:
      LogError("%s", kBlobsNotSupported);
      return false;
    default: {
      const char* text = value.string_value();
      fbb->String(text, strlen(text));
      return true;
    }
  }
}

// Runs `add` on a fresh builder; the finished bytes, or empty ones when
// `add` fails (the half-built buffer is dropped).
template <typename AddFn>
std::vector<uint8_t> BuildFlexbuffer(AddFn add) {
  flexbuffers::Builder fbb(512, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!add(&fbb)) return {};
  fbb.Finish();
  return fbb.GetBuffer();
}

// ---- FlexBuffer reading -------------------------------------------------

// Output size allowed per input byte when reading untrusted data, plus a
// fixed allowance; a buffer built without shared vectors stays far below it.
constexpr size_t kExpansionPerInputByte = 64;
constexpr size_t kExpansionAllowance = size_t{1} << 20;

class FlexbufferReader {
 public:
  enum class Status { kOk, kMalformed, kTooLarge };

  // Reads a trusted buffer: no bounds and no budget.
  FlexbufferReader() = default;
  // Reads a verified but untrusted buffer [begin, end): `budget` bounds the
  // estimated bytes of the result.
  FlexbufferReader(const uint8_t* begin, const uint8_t* end, size_t budget)
      : begin_(begin), end_(end), budget_(budget) {}

  Status status() const { return status_; }

  Variant Convert(const flexbuffers::Reference& ref) {
    if (!Charge(sizeof(Variant))) return Variant();
    switch (ref.GetType()) {
      case flexbuffers::FBT_INT:
      case flexbuffers::FBT_INDIRECT_INT:
      case flexbuffers::FBT_UINT:
      case flexbuffers::FBT_INDIRECT_UINT:
        return Variant(ref.AsInt64());
      case flexbuffers::FBT_FLOAT:
      case flexbuffers::FBT_INDIRECT_FLOAT:
        return Variant(ref.AsDouble());
      case flexbuffers::FBT_BOOL:
        return Variant(ref.AsBool());
      case flexbuffers::FBT_KEY:
        return Key(ref.AsKey());
      case flexbuffers::FBT_STRING:
        return Text(ref.AsString().str());
      case flexbuffers::FBT_MAP:
        return Nested([&] { return ConvertMap(ref.AsMap()); });
      case flexbuffers::FBT_VECTOR:
        return Nested([&] { return ConvertList(ref.AsVector()); });
      case flexbuffers::FBT_BLOB:
        LogError("Flexbuffers containing blobs are not supported.");
        return Variant();
      default:
        if (ref.IsTypedVector()) {
          return Nested([&] { return ConvertList(ref.AsTypedVector()); });
        }
        if (ref.IsFixedTypedVector()) {
          return Nested([&] { return ConvertList(ref.AsFixedTypedVector()); });
        }
        return Variant();
    }
  }

 private:
  bool failed() const { return status_ != Status::kOk; }

  bool Charge(size_t bytes) {
    if (failed()) return false;
    if (bytes > budget_) {
      status_ = Status::kTooLarge;
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  Variant Text(std::string text) {
    if (!Charge(text.size())) return Variant();
    Variant result;
    result.set_mutable_string(text, /*use_small_string=*/false);
    return result;
  }

  // Keys are zero-terminated without a stored length, and the flatbuffers
  // verifier does not check the terminator: look for it within the buffer.
  Variant Key(const char* key) {
    if (begin_ != nullptr) {
      const auto* p = reinterpret_cast<const uint8_t*>(key);
      if (p < begin_ || p >= end_ ||
          memchr(p, 0, static_cast<size_t>(end_ - p)) == nullptr) {
        status_ = Status::kMalformed;
        return Variant();
      }
    }
    return Text(key);
  }

  template <typename ConvertFn>
  Variant Nested(ConvertFn convert) {
    if (depth_ >= kMaxFlexbufferDepth) {
      LogError("FlexBuffer nests deeper than %d levels.",
               static_cast<int>(kMaxFlexbufferDepth));
      return Variant();
    }
    ++depth_;
    Variant result = convert();
    --depth_;
    return result;
  }

  template <typename ListType>
  Variant ConvertList(const ListType& list) {
    std::vector<Variant> items;
    items.reserve(list.size());
    for (size_t i = 0; i < list.size() && !failed(); ++i) {
      items.push_back(Convert(list[i]));
    }
    return Variant(std::move(items));
  }

  Variant ConvertMap(const flexbuffers::Map& map) {
    const flexbuffers::TypedVector keys = map.Keys();
    const flexbuffers::Vector values = map.Values();
    // A hostile buffer may give the two vectors different lengths.
    const size_t size = std::min(keys.size(), values.size());
    Variant result = Variant::EmptyMap();
    for (size_t i = 0; i < size && !failed(); ++i) {
      Variant key = Key(keys[i].AsKey());
      result.map()[std::move(key)] = Convert(values[i]);
    }
    return result;
  }

  const uint8_t* begin_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t budget_ = std::numeric_limits<size_t>::max();
  Status status_ = Status::kOk;
  size_t depth_ = 0;
};

}  // namespace

std::string VariantToJson(const Variant& value) {
  return VariantToJson(value, /*pretty=*/false);
}

std::string VariantToJson(const Variant& value, bool pretty) {
  const JsonWriter writer(pretty);
  return ConvertToJson(
      [&](size_t* size) { return writer.Measure(value, 0, size); },
      [&](char* p) { return writer.Write(value, 0, p); });
}

std::string VariantToJson(const std::vector<Variant>& list) {
  const JsonWriter writer(/*pretty=*/false);
  return ConvertToJson(
      [&](size_t* size) { return writer.MeasureList(list, 0, size); },
      [&](char* p) { return writer.WriteList(list, 0, p); });
}

std::string VariantToJson(const std::map<Variant, Variant>& map) {
  const JsonWriter writer(/*pretty=*/false);
  return ConvertToJson(
      [&](size_t* size) { return writer.MeasureMap(map, 0, size); },
      [&](char* p) { return writer.WriteMap(map, 0, p); });
}

Variant JsonToVariant(const char* json) {
  if (json == nullptr) return Variant();
  flatbuffers::Parser parser;
  flexbuffers::Builder fbb(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!parser.ParseFlexBuffer(json, nullptr, &fbb)) return Variant();
  return FlexbufferToVariant(flexbuffers::GetRoot(fbb.GetBuffer()));
}

std::vector<uint8_t> VariantToFlexbuffer(const Variant& value) {
  return BuildFlexbuffer(
      [&](flexbuffers::Builder* fbb) { return AddToBuilder(value, fbb); });
}

std::vector<uint8_t> VariantToFlexbuffer(const std::vector<Variant>& list) {
  return BuildFlexbuffer(
      [&](flexbuffers::Builder* fbb) { return AddList(list, fbb); });
}

std::vector<uint8_t> VariantToFlexbuffer(
    const std::map<Variant, Variant>& map) {
  return BuildFlexbuffer(
      [&](flexbuffers::Builder* fbb) { return AddMap(map, fbb); });
}

Variant FlexbufferToVariant(const flexbuffers::Reference& ref) {
  FlexbufferReader reader;
  return reader.Convert(ref);
}

Variant FlexbufferToVariant(const uint8_t* data, size_t size) {
  // The verifier handles buffers below the flatbuffers size limit only.
  const bool verified = data != nullptr &&
                        size < FLATBUFFERS_MAX_BUFFER_SIZE &&
                        flexbuffers::VerifyBuffer(data, size);
  if (verified) {
    const size_t budget =
        size > (std::numeric_limits<size_t>::max() - kExpansionAllowance) /
                   kExpansionPerInputByte
            ? std::numeric_limits<size_t>::max()
            : size * kExpansionPerInputByte + kExpansionAllowance;
    FlexbufferReader reader(data, data + size, budget);
    Variant result = reader.Convert(flexbuffers::GetRoot(data, size));
    switch (reader.status()) {
      case FlexbufferReader::Status::kOk:
        return result;
      case FlexbufferReader::Status::kTooLarge:
        LogError("FlexBuffer of %d bytes expands too far to convert.",
                 static_cast<int>(size));
        return Variant();
      case FlexbufferReader::Status::kMalformed:
        break;
    }
  }
  LogError("Invalid FlexBuffer of %d bytes.", static_cast<int>(size));
  return Variant();
}

}  // namespace nimbus
