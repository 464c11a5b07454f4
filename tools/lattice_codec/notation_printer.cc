/*
 * Turns an EncodableValue into one line of notation by visiting the alternative it holds. Scalars
 * get a type prefix, and typed lists get a prefix plus a bracketed element list. Lists and maps
 * recurse through Append. Number text comes from AppendNumber via std::to_chars, and strings go
 * through AppendString's escaping. Print starts a fresh string, while Append writes onto the
 * caller's, so an extension can print nested elements into the same output. Custom values go to
 * the extension given at construction and fall back to null.
 */
#include "tools/lattice_codec/notation_printer.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

namespace lattice_codec {
namespace {

using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

// Writes the shortest text that std::to_chars gives for the value. For floating types, NaN is
// caught first so that every NaN, whatever its sign, prints as the same word. Infinities are left
// to to_chars, which writes inf or -inf, as in f64:-inf.
template <typename T>
void AppendNumber(T value, std::string* out) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(value)) {
      // The sign and payload of a NaN are not kept.
      out->append("nan");
      return;
    }
  }
  // The to_chars error code is not examined, so this size has to cover the longest text of every
  // type the template is used with.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  // result.ptr points one past the last character written, so only the digits are appended.
  out->append(buffer, result.ptr);
}

// Writes the prefix and then [a,b,...] with no blanks. An empty vector gives just the brackets,
// for example u8[].
template <typename T>
void AppendTypedList(const char* prefix, const std::vector<T>& list, std::string* out) {
  out->append(prefix);
  out->push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
    }
    // The byte is widened to unsigned so it prints as a decimal number from 0 to 255, as in
    // u8[0,1,255].
    if constexpr (std::is_same_v<T, uint8_t>) {
      AppendNumber(static_cast<unsigned>(list[i]), out);
    } else {
      AppendNumber(list[i], out);
    }
  }
  out->push_back(']');
}

}  // namespace

// Each call builds a new string, so one printer can be reused for many values.
std::string NotationPrinter::Print(const EncodableValue& value) const {
  std::string out;
  Append(value, &out);
  return out;
}

// The branch is chosen at compile time. The lambda captures this so that nested lists, maps and
// custom values recurse through the same printer and its extension.
void NotationPrinter::Append(const EncodableValue& value, std::string* out) const {
  std::visit(
      [this, out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out->append("null");
        } else if constexpr (std::is_same_v<T, bool>) {
          out->append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int32_t>) {
          // Integer and double scalars carry a prefix, so i32:5, i64:5 and f64:5 stay distinct
          // when read back.
          out->append("i32:");
          AppendNumber(v, out);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out->append("i64:");
          AppendNumber(v, out);
        } else if constexpr (std::is_same_v<T, double>) {
          out->append("f64:");
          AppendNumber(v, out);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendString(v, out);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          AppendTypedList("u8", v, out);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          AppendTypedList("i32", v, out);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          AppendTypedList("i64", v, out);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          AppendTypedList("f32", v, out);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          AppendTypedList("f64", v, out);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          // Each element recurses, so a list holding null and a one-element list prints as
          // [null,[true]].
          out->push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) {
              out->push_back(',');
            }
            Append(v[i], out);
          }
          out->push_back(']');
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          // Entries come out in the map's own iteration order, not the order they were inserted,
          // giving for example {null:true,i32:2:"x","a":[]}. A key such as i32:2 is followed
          // directly by the separating colon.
          out->push_back('{');
          bool first = true;
          for (const auto& [key, entry] : v) {
            if (!first) {
              out->push_back(',');
            }
            first = false;
            Append(key, out);
            out->push_back(':');
            Append(entry, out);
          }
          out->push_back('}');
        } else {
          // If the variant gains another alternative, this assertion fails to compile until that
          // alternative gets its own branch.
          static_assert(std::is_same_v<T, lattice::CustomValue>);
          // When no extension is set or the extension declines, null is written. An extension that
          // returns false should not have appended anything, because null is added after whatever
          // it wrote.
          if (extension_ == nullptr || !extension_->PrintCustom(v, *this, out)) {
            out->append("null");
          }
        }
      },
      value.variant());
}

// These public wrappers let extensions write numbers in the same shortest form. The float overload
// keeps 0.1f as 0.1 rather than the longer text of its double widening.
void NotationPrinter::AppendDouble(double value, std::string* out) { AppendNumber(value, out); }

void NotationPrinter::AppendFloat(float value, std::string* out) { AppendNumber(value, out); }

// Escapes byte by byte, not by code point, so a UTF-8 é becomes \xC3\xA9. Quote, backslash,
// newline, tab and carriage return get short escapes. Every other byte below 0x20, and every byte
// from 0x7f up, gets \x and two uppercase hex digits.
void NotationPrinter::AppendString(std::string_view bytes, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (char c : bytes) {
    // The unsigned copy makes bytes from 0x80 compare above 0x7f and index kHex without going
    // negative.
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        if (byte < 0x20 || byte >= 0x7f) {
          out->append("\\x");
          // The high nibble comes first and then the low one, so 0x1f gives 1F.
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 15]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

}  // namespace lattice_codec
