/*
 * Implements ordering, equality and printing for EncodableValue. operator< takes a shortcut when
 * both sides are strings and otherwise calls CompareValues, which orders by alternative index and
 * then visits the held alternative into SameAlternativeCompare. That recurses back through
 * CompareValues for list elements and map entries, so each element pair is compared once.
 * operator== checks the index and then compares structurally, custom values by identity.
 * operator<< visits the value and prints each alternative with a type tag, recursing into lists
 * and maps.
 */
#include "client_wrapper/encodable_value.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <type_traits>

namespace lattice {
namespace {

// Declared first because the list and map branches below recurse into it.
int CompareValues(const EncodableValue& a, const EncodableValue& b);

// Three-way comparison within one alternative: negative, zero (equivalent) or
// positive. Lists and maps compare each element once: comparing them with
// operator< alone asks "less?" and then "greater?" of every element pair,
// which doubles the work at every level of nesting (keys that are maps of
// maps take exponential time).
template <typename T>
int CompareScalars(const T& a, const T& b) {
  // Uses only <, so a NaN against any number yields 0, meaning equivalent.
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
int CompareNumberLists(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (int order = CompareScalars(a[i], b[i])) return order;
  }
  // All shared elements are equal, so the shorter list is less: {1} against {1, 0} gives -1.
  return CompareScalars(a.size(), b.size());
}

template <typename T>
int SameAlternativeCompare(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return 0;
  } else if constexpr (std::is_same_v<T, CustomValue>) {
    // std::less gives a total order over pointers to unrelated objects, which the built-in < does
    // not promise.
    const std::less<const void*> less;
    return less(a.identity(), b.identity()) ? -1 : (less(b.identity(), a.identity()) ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Bytes as unsigned char.
    const int order = a.compare(b);
    // compare may return any magnitude, so it is clamped to -1, 0 or 1.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  } else if constexpr (std::is_same_v<T, EncodableList>) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      if (int order = CompareValues(a[i], b[i])) return order;
    }
    return CompareScalars(a.size(), b.size());
  } else if constexpr (std::is_same_v<T, EncodableMap>) {
    // Lexicographic over (key, value) entries.
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end() && right != b.end(); ++left, ++right) {
      // Keys are compared before values, so {"a":9} comes before {"b":0}.
      if (int order = CompareValues(left->first, right->first)) return order;
      if (int order = CompareValues(left->second, right->second)) return order;
    }
    return CompareScalars(a.size(), b.size());
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t> ||
                       std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
    return CompareScalars(a, b);
  } else {
    // Only the typed number lists remain here: byte, int32, int64, double and float lists.
    return CompareNumberLists(a, b);
  }
}

int CompareValues(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    // Different alternatives order by index alone: int32 1000 (index 2) is less than int64 -1000
    // (index 3).
    return a.index() < b.index() ? -1 : 1;
  }
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        // The indexes match, so this std::get cannot throw.
        return SameAlternativeCompare(left, std::get<T>(b.variant()));
      },
      a.variant());
}

template <typename T>
bool SameAlternativeEqual(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return true;
  } else if constexpr (std::is_same_v<T, CustomValue>) {
    // Equal only for a value and its copies, which share one held object.
    return a.identity() == b.identity();
  } else {
    // Lists and maps use their own ==, which recurses into this operator; a NaN double is unequal
    // to itself.
    return a == b;
  }
}

template <typename T>
void PrintList(std::ostream& out, const char* prefix, const std::vector<T>& list) {
  out << prefix << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out << (i == 0 ? "" : ",");
    if constexpr (std::is_same_v<T, uint8_t>) {
      // A uint8_t would otherwise print as a character.
      out << static_cast<int>(list[i]);
    } else {
      out << list[i];
    }
  }
  out << "]";
}

}  // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  // Map keys are nearly always strings, and decoding a map compares each key
  // with the one before: strings compare without going through the visit.
  const auto* left = std::get_if<std::string>(&a.variant());
  const auto* right = std::get_if<std::string>(&b.variant());
  if (left != nullptr && right != nullptr) {
    // Gives the same result as the visit path gives for two strings: byte-wise, with a shorter
    // prefix first.
    return *left < *right;
  }
  return CompareValues(a, b) < 0;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    return false;
  }
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return SameAlternativeEqual(left, std::get<T>(b.variant()));
      },
      a.variant());
}

std::ostream& operator<<(std::ostream& out, const EncodableValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out << "i32:" << v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out << "i64:" << v;
        } else if constexpr (std::is_same_v<T, double>) {
          out << "f64:" << v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"';
          for (unsigned char c : v) {
            // Control bytes and bytes from 0x7f up print as \xHH; for example, byte 0x0a gives
            // \x0A from digits[0] and digits[10].
            if (c < 0x20 || c >= 0x7f) {
              const char* digits = "0123456789ABCDEF";
              out << "\\x" << digits[c >> 4] << digits[c & 15];
            } else {
              out << c;
            }
          }
          out << '"';
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          PrintList(out, "u8", v);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          PrintList(out, "i32", v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          PrintList(out, "i64", v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          PrintList(out, "f64", v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          PrintList(out, "f32", v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          PrintList(out, "", v);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out << "{";
          const char* separator = "";
          for (const auto& [key, entry] : v) {
            // Keys and values print through this operator recursively, in the map's sorted order.
            out << separator << key << ":" << entry;
            separator = ",";
          }
          out << "}";
        } else {
          // type().name() is implementation-defined, so this text may differ between compilers.
          out << "custom<" << v.type().name() << ">";
        }
      },
      value.variant());
  return out;
}

}  // namespace lattice
