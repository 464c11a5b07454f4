#include "client_wrapper/encodable_value.h"

#include <functional>
#include <ostream>
#include <type_traits>

namespace lattice {
namespace {

// Within one alternative. The standard containers' operator< is already the
// lexicographic comparison the ordering asks for, and std::string compares its
// bytes as unsigned char.
template <typename T>
bool SameAlternativeLess(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return false;
  } else if constexpr (std::is_same_v<T, CustomValue>) {
    return std::less<const CustomValue*>()(&a, &b);
  } else {
    return a < b;
  }
}

template <typename T>
bool SameAlternativeEqual(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return true;
  } else if constexpr (std::is_same_v<T, CustomValue>) {
    return &a == &b;
  } else {
    return a == b;
  }
}

template <typename T>
void PrintList(std::ostream& out, const char* prefix, const std::vector<T>& list) {
  out << prefix << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out << (i == 0 ? "" : ",");
    if constexpr (std::is_same_v<T, uint8_t>) {
      out << static_cast<int>(list[i]);
    } else {
      out << list[i];
    }
  }
  out << "]";
}

}  // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    return a.index() < b.index();
  }
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return SameAlternativeLess(left, std::get<T>(b.variant()));
      },
      a.variant());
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
            out << separator << key << ":" << entry;
            separator = ",";
          }
          out << "}";
        } else {
          out << "custom<" << v.type().name() << ">";
        }
      },
      value.variant());
  return out;
}

}  // namespace lattice
