/*
 * Parses the inspector's notation by recursive descent over a string_view, with one offset that
 * only moves forward. ParseAll calls ParseValue, which picks a routine by the next character:
 * strings, lists, maps, or words (keywords, typed numbers, typed lists, then the extension).
 * failed_ is shared state that every routine checks, and FailAt keeps only the first error, so
 * after a failure each caller just unwinds and returns nothing. Numbers are spelled again with the
 * printer's own routines and must match the input exactly, and \x escapes are checked against the
 * printer's escaping, so only one spelling of each value gets through. depth_, kept by DepthGuard,
 * bounds nesting the way the decoder does.
 */
#include "tools/lattice_codec/notation_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_printer.h"

namespace lattice_codec {
namespace {

using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

// ASCII letters, digits and '_' only, so a word such as "i32" stops at the ':' or '[' that follows
// it.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters are included so that tokens like "inf", "nan", "1e+05" or "0x10" are read whole and then
// judged, rather than cut off partway; "0x10" is refused because from_chars stops after the "0".
bool IsNumberChar(char c) { return IsWordChar(c) || c == '.' || c == '+' || c == '-'; }

// Gives two uppercase digits (0xC3 gives "C3"), the same case that HexDigit accepts back.
std::string HexByte(unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{kHex[byte >> 4], kHex[byte & 15]};
}

// Only uppercase A-F counts, which is why "\x0a" is refused while "\x0A" gets as far as the
// spelling check.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The printer's spelling of a number, to insist on it.
template <typename T>
std::string Canonical(T value) {
  // For integers the shortest decimal from to_chars; "05" parses to 5 and spells back as "5", so
  // it is refused. u8 arrives here as unsigned (see ParseNumber), so it is printed as a number,
  // not a character.
  std::string text;
  if constexpr (std::is_same_v<T, double>) {
    NotationPrinter::AppendDouble(value, &text);
  } else if constexpr (std::is_same_v<T, float>) {
    NotationPrinter::AppendFloat(value, &text);
  } else {
    // 32 chars is more than any 64-bit integer needs (at most 20 with the sign).
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.assign(buffer, result.ptr);
  }
  return text;
}

// Raises depth_ on entry and lowers it on every return path, early failures included, so depth_
// always equals the current recursion depth.
class DepthGuard {
 public:
  explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int* depth_;
};

}  // namespace

// Nothing may follow the value, not even whitespace: in "null null" the space at offset 4 is
// reported at position 5.
std::optional<EncodableValue> NotationParser::ParseAll() {
  std::optional<EncodableValue> value = ParseValue();
  if (value && !AtEnd()) {
    Fail("unexpected " + Describe() + " after the value");
  }
  if (failed_) {
    return std::nullopt;
  }
  return value;
}

std::optional<EncodableValue> NotationParser::ParseValue() {
  if (failed_) {
    return std::nullopt;
  }
  // The decoder's limit: lists and maps at most kMaxDepth levels deep, their
  // elements one level deeper.
  DepthGuard depth(&depth_);
  char next = Peek();
  if (depth_ > kDepthLimit + 1 || (depth_ > kDepthLimit && (next == '[' || next == '{'))) {
    FailTooDeep();
    return std::nullopt;
  }
  if (next == '"') {
    return ParseString();
  }
  if (next == '[') {
    return ParseList();
  }
  if (next == '{') {
    return ParseMap();
  }
  // Any other first character, including whitespace or the end, is not a value.
  if (!AtEnd() && IsWordChar(next)) {
    return ParseWordValue();
  }
  Fail("expected a value, found " + Describe());
  return std::nullopt;
}

// Like ParseList, but with the caller's brackets and returning the bare elements, and its own
// DepthGuard counts the payload as one wire level. Elements are parsed as ordinary values, and a
// missing separator is reported as "expected '<close>'".
std::optional<EncodableList> NotationParser::ParsePayloadList(char open, char close) {
  if (failed_) {
    return std::nullopt;
  }
  DepthGuard depth(&depth_);
  if (depth_ > kDepthLimit) {
    FailTooDeep();
    return std::nullopt;
  }
  if (!Expect(open)) {
    return std::nullopt;
  }
  EncodableList elements;
  if (Consume(close)) {
    return elements;
  }
  do {
    std::optional<EncodableValue> element = ParseValue();
    if (!element) {
      return std::nullopt;
    }
    elements.push_back(std::move(*element));
  } while (Consume(','));
  if (!Expect(close)) {
    return std::nullopt;
  }
  return elements;
}

void NotationParser::FailTooDeep() {
  Fail("nesting deeper than " + std::to_string(kDepthLimit) + " levels");
}

// The !AtEnd test matters because Peek returns '\0' at the end, which would otherwise match
// Consume('\0'). No progress is made after a failure.
bool NotationParser::Consume(char c) {
  if (!failed_ && Peek() == c && !AtEnd()) {
    ++offset_;
    return true;
  }
  return false;
}

// The message names the wanted character and Describe's view of what is there, e.g. "expected ':',
// found '}'".
bool NotationParser::Expect(char c) {
  if (Consume(c)) {
    return true;
  }
  Fail(std::string("expected '") + c + "', found " + Describe());
  return false;
}

// Positions are offsets plus one (offset 0 is position 1). Later calls are ignored, so unwinding
// callers may Fail again without hiding the first, earliest error.
void NotationParser::FailAt(size_t offset, const std::string& message) {
  if (failed_) {
    return;
  }
  failed_ = true;
  error_.position = offset + 1;
  error_.message = message;
}

// Returns a view into text_, empty when the first character is not accepted; it lives as long as
// the text does.
std::string_view NotationParser::ReadWhile(bool (*accept)(char)) {
  size_t start = offset_;
  while (!AtEnd() && accept(text_[offset_])) {
    ++offset_;
  }
  return text_.substr(start, offset_ - start);
}

// Control and non-ASCII bytes are shown as hex (0x01 gives "byte 0x01"), so messages stay
// printable.
std::string NotationParser::Describe() const {
  if (AtEnd()) {
    return "the end";
  }
  unsigned char c = static_cast<unsigned char>(text_[offset_]);
  if (c < 0x20 || c >= 0x7f) {
    return "byte 0x" + HexByte(c);
  }
  return std::string("'") + text_[offset_] + "'";
}

// The start is kept so that an unknown word is reported where it begins, not after it.
std::optional<EncodableValue> NotationParser::ParseWordValue() {
  size_t start = offset_;
  std::string_view word = ReadWhile(IsWordChar);
  if (word == "null") return EncodableValue();
  if (word == "true") return EncodableValue(true);
  if (word == "false") return EncodableValue(false);

  // u8 and f32 exist only as lists. The && means ':' is consumed only after i32, i64 or f64, so
  // "u8:1" fails with "expected '['" at the ':'.
  const bool scalar_type = word == "i32" || word == "i64" || word == "f64";
  const bool list_type = scalar_type || word == "u8" || word == "f32";
  if (scalar_type && Consume(':')) {
    if (word == "i32") {
      auto number = ParseNumber<int32_t>("i32");
      return number ? std::optional<EncodableValue>(EncodableValue(*number)) : std::nullopt;
    }
    if (word == "i64") {
      auto number = ParseNumber<int64_t>("i64");
      return number ? std::optional<EncodableValue>(EncodableValue(*number)) : std::nullopt;
    }
    auto number = ParseNumber<double>("f64");
    return number ? std::optional<EncodableValue>(EncodableValue(*number)) : std::nullopt;
  }
  // Only peeks: ParseTypedList consumes the '[' itself.
  if (list_type && Peek() == '[') {
    if (word == "u8") return ParseTypedList<uint8_t>("u8");
    if (word == "i32") return ParseTypedList<int32_t>("i32");
    if (word == "i64") return ParseTypedList<int64_t>("i64");
    if (word == "f32") return ParseTypedList<float>("f32");
    return ParseTypedList<double>("f64");
  }
  if (list_type) {
    Fail(std::string(scalar_type ? "expected ':' or '['" : "expected '['") + " after " +
         std::string(word) + ", found " + Describe());
    return std::nullopt;
  }
  // A value returned together with a recorded failure still counts as a failure. When the
  // extension declines without failing, the word is reported as unknown at its start.
  if (extension_ != nullptr) {
    std::optional<EncodableValue> value = extension_->ParseWord(word, this);
    if (value || failed_) {
      return failed_ ? std::nullopt : value;
    }
  }
  FailAt(start, "unknown word '" + std::string(word) + "'");
  return std::nullopt;
}

template <typename T>
std::optional<T> NotationParser::ParseNumber(const char* type_name) {
  size_t start = offset_;
  std::string_view token = ReadWhile(IsNumberChar);
  if (token.empty()) {
    Fail(std::string("expected a number, found ") + Describe());
    return std::nullopt;
  }
  // u8 elements are read as unsigned and range-checked below.
  using Parsed = std::conditional_t<std::is_same_v<T, uint8_t>, unsigned, T>;
  Parsed parsed{};
  const char* first = token.data();
  const char* last = token.data() + token.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    // The general format takes decimal and exponent forms and inf/nan; "1e999" gives
    // result_out_of_range for double, and "1e39" does for float.
    result = std::from_chars(first, last, parsed, std::chars_format::general);
  } else {
    result = std::from_chars(first, last, parsed);
  }
  const std::string quoted = "'" + std::string(token) + "'";
  if (result.ec == std::errc::result_out_of_range ||
      (std::is_same_v<T, uint8_t> && result.ec == std::errc() && result.ptr == last &&
       parsed > 255)) {
    FailAt(start, quoted + " is out of range for " + type_name);
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != last) {
    FailAt(start, quoted + " is not a number of type " + type_name);
    return std::nullopt;
  }
  T value = static_cast<T>(parsed);
  // Spells the value back the printer's way: "2.50" gives "2.5", "-nan" gives "nan", "1E5" gives
  // "1e+05", and f32 "0.10000000149011612" gives "0.1".
  std::string canonical = Canonical(parsed);
  if (canonical != token) {
    FailAt(start, quoted + " must be written " + canonical);
    return std::nullopt;
  }
  return value;
}

// The caller has already peeked '[' before calling. A trailing comma fails inside ParseNumber,
// since "]" is an empty token: "i32[1,]" gives "expected a number, found ']'".
template <typename T>
std::optional<EncodableValue> NotationParser::ParseTypedList(const char* type_name) {
  Expect('[');
  std::vector<T> list;
  if (Consume(']')) {
    return EncodableValue(std::move(list));
  }
  while (!failed_) {
    std::optional<T> element = ParseNumber<T>(type_name);
    if (!element) {
      break;
    }
    list.push_back(*element);
    if (Consume(']')) {
      return EncodableValue(std::move(list));
    }
    if (!Consume(',')) {
      Fail("expected ',' or ']', found " + Describe());
    }
  }
  return std::nullopt;
}

// An unterminated string is reported at its opening quote. Only printable ASCII may appear raw;
// anything else must be a \x escape.
std::optional<EncodableValue> NotationParser::ParseString() {
  size_t start = offset_;
  Expect('"');
  std::string bytes;
  while (!failed_) {
    if (AtEnd()) {
      FailAt(start, "unterminated string");
      break;
    }
    size_t here = offset_;
    unsigned char c = static_cast<unsigned char>(text_[offset_++]);
    if (c == '"') {
      return EncodableValue(std::move(bytes));
    }
    if (c < 0x20 || c >= 0x7f) {
      FailAt(here, "byte 0x" + HexByte(c) + " in a string must be written \\x" + HexByte(c));
      break;
    }
    if (c != '\\') {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // At the end Peek gives '\0', which falls to the unknown-escape error at the backslash;
    // offset_ may then pass the end, which AtEnd (>=) tolerates.
    char escape = Peek();
    ++offset_;
    switch (escape) {
      case '"':
      case '\\':
        bytes.push_back(escape);
        continue;
      case 'n':
        bytes.push_back('\n');
        continue;
      case 't':
        bytes.push_back('\t');
        continue;
      case 'r':
        bytes.push_back('\r');
        continue;
      case 'x': {
        // Looks at both digits, with bounds checks, before consuming either.
        int high = offset_ < text_.size() ? HexDigit(text_[offset_]) : -1;
        int low = offset_ + 1 < text_.size() ? HexDigit(text_[offset_ + 1]) : -1;
        if (high < 0 || low < 0) {
          FailAt(here, "\\x must be followed by two uppercase hex digits");
          // This break leaves only the switch; the loop then stops because failed_ is set.
          break;
        }
        offset_ += 2;
        unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        std::string plain;
        // Runs the byte through the printer's string escaping with the quotes removed, and keeps
        // \xHH only if the printer would write it that way too: \x41 must be "A", \x0A must be
        // "\n".
        NotationPrinter::AppendString(std::string(1, static_cast<char>(byte)), &plain);
        plain = plain.substr(1, plain.size() - 2);
        if (plain != "\\x" + HexByte(byte)) {
          FailAt(here, "\\x" + HexByte(byte) + " must be written " + plain);
          break;
        }
        bytes.push_back(static_cast<char>(byte));
        continue;
      }
      default:
        FailAt(here, "unknown escape in a string");
        break;
    }
  }
  return std::nullopt;
}

// Depth is counted by the ParseValue that led here, not by ParseList. No whitespace is allowed
// between elements.
std::optional<EncodableValue> NotationParser::ParseList() {
  Expect('[');
  EncodableList list;
  if (Consume(']')) {
    return EncodableValue(std::move(list));
  }
  while (!failed_) {
    std::optional<EncodableValue> element = ParseValue();
    if (!element) {
      break;
    }
    list.push_back(std::move(*element));
    if (Consume(']')) {
      return EncodableValue(std::move(list));
    }
    if (!Consume(',')) {
      Fail("expected ',' or ']', found " + Describe());
    }
  }
  return std::nullopt;
}

// Entries may come in any order, and the map sorts them. Pointers into key_starts stay valid
// because std::map nodes do not move when entries are inserted.
std::optional<EncodableValue> NotationParser::ParseMap() {
  Expect('{');
  EncodableMap map;
  if (Consume('}')) {
    return EncodableValue(std::move(map));
  }
  // Where each key started, to name the first one when another equals it.
  std::vector<std::pair<const EncodableValue*, size_t>> key_starts;
  while (!failed_) {
    size_t key_start = offset_;
    std::optional<EncodableValue> key = ParseValue();
    if (!key) {
      break;
    }
    // Entries may come in any order: the map sorts them as the codec orders
    // keys. A key the ordering holds equal to an earlier one (i32:1 twice,
    // f64:0 and f64:-0) cannot be a second entry; it is refused before its
    // value is read, so that the error reported is the first in the text.
    auto place = map.lower_bound(*key);
    // lower_bound finds the first key not less than the new one; if the new key is not less than
    // it either, they are equal under operator<. For {f64:0:null,f64:-0:null} the -0 key is
    // refused at position 13, naming position 2.
    if (place != map.end() && !(*key < place->first)) {
      size_t first_start = 0;
      for (const auto& [first_key, start] : key_starts) {
        if (first_key == &place->first) {
          first_start = start;
        }
      }
      FailAt(key_start,
             "duplicate key, equal to the key at position " + std::to_string(first_start + 1));
      break;
    }
    // A key with no ':' after it, as in "{null}", fails here.
    if (!Expect(':')) {
      break;
    }
    std::optional<EncodableValue> value = ParseValue();
    if (!value) {
      break;
    }
    // A custom key compares by the address of the entry that holds it, so it
    // lands wherever that address falls, whatever the hint.
    auto entry = map.emplace_hint(place, std::move(*key), std::move(*value));
    // Records where this key started, for later duplicate messages.
    key_starts.emplace_back(&entry->first, key_start);
    if (Consume('}')) {
      return EncodableValue(std::move(map));
    }
    if (!Consume(',')) {
      // After this Fail, failed_ ends the loop.
      Fail("expected ',' or '}', found " + Describe());
    }
  }
  return std::nullopt;
}

}  // namespace lattice_codec
