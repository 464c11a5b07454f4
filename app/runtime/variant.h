// Variant: the app core's dynamically typed value.
//
// A Variant holds null, a 64-bit integer, a double, a boolean, a text, a list
// of Variants, a map from Variant to Variant (ordered by Variant's
// less-than), or a byte blob, nested to any depth. It is a plain value: copies
// are deep, moves are cheap and leave the source Null.
//
// Storage types and ownership:
//   Null, Int64, Double, Bool       held inline
//   StaticString                    pointer to text the caller keeps alive
//   SmallString                     up to 15 characters held inline
//   MutableString                   owned heap string
//   Vector, Map                     owned heap container
//   StaticBlob                      pointer and size of bytes the caller keeps alive
//   MutableBlob                     owned heap byte array and its size
// The three string types behave as one kind ("String") and the two blob types
// as one kind ("Blob") everywhere except in storage. Text built from a string
// object is a SmallString when it has at most 15 characters and a
// MutableString otherwise; text built from a plain pointer is a StaticString.
// Only MutableString, Vector, Map and MutableBlob allocate.
//
// Typed accessors check the type. A mismatch writes the checked condition at
// error level and an explanation at assert level (which ends the process
// under the default log callback); if the log callback returns, the accessor
// yields an empty value of the requested type and the value stays as it was.
// A mutable vector() or map() then hands out a container of its own, which
// stays valid (and is never freed) until the process ends.
//
// Not thread-safe; a Variant belongs to one thread at a time.
#ifndef APP_RUNTIME_VARIANT_H_
#define APP_RUNTIME_VARIANT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace nimbus {

class Variant {
 public:
  enum InternalType : int32_t {
    kInternalTypeNull = 0,
    kInternalTypeInt64 = 1,
    kInternalTypeDouble = 2,
    kInternalTypeBool = 3,
    kInternalTypeStaticString = 4,
    kInternalTypeMutableString = 5,
    kInternalTypeVector = 6,
    kInternalTypeMap = 7,
    kInternalTypeStaticBlob = 8,
    kInternalTypeMutableBlob = 9,
    kInternalTypeSmallString = 10,
  };

  // Longest text a SmallString holds.
  static constexpr size_t kMaxSmallStringSize = 15;

  Variant() : type_(kInternalTypeNull) { value_.int64_value = 0; }
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value &&
                                        !std::is_same<T, bool>::value,
                                    int>::type = 0>
  Variant(T value) : type_(kInternalTypeInt64) {
    value_.int64_value = static_cast<int64_t>(value);
  }
  template <typename T, typename std::enable_if<
                            std::is_floating_point<T>::value, int>::type = 0>
  Variant(T value) : type_(kInternalTypeDouble) {
    value_.double_value = static_cast<double>(value);
  }
  Variant(bool value);
  // A StaticString keeping `text`, which must outlive the value; a null
  // pointer gives the empty text.
  Variant(const char* text);
  Variant(const std::string& text);
  Variant(std::string&& text);
  Variant(const std::vector<Variant>& list);
  Variant(std::vector<Variant>&& list);
  Variant(const std::map<Variant, Variant>& map);
  Variant(std::map<Variant, Variant>&& map);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant Null() { return Variant(); }
  static Variant EmptyVector();
  static Variant EmptyMap();
  // A blob pointing at `data`, which must outlive the value.
  static Variant FromStaticBlob(const void* data, size_t size);
  // A blob owning a copy of `size` bytes at `data` (zeroed when null).
  static Variant FromMutableBlob(const void* data, size_t size);
  // Name of a storage type ("Null", "Int64", ..., "SmallString").
  static const char* TypeName(int32_t type);

  InternalType type() const { return type_; }
  bool is_null() const { return type_ == kInternalTypeNull; }
  bool is_int64() const { return type_ == kInternalTypeInt64; }
  bool is_double() const { return type_ == kInternalTypeDouble; }
  bool is_bool() const { return type_ == kInternalTypeBool; }
  bool is_string() const {
    return type_ == kInternalTypeStaticString ||
           type_ == kInternalTypeMutableString ||
           type_ == kInternalTypeSmallString;
  }
  bool is_vector() const { return type_ == kInternalTypeVector; }
  bool is_map() const { return type_ == kInternalTypeMap; }
  bool is_blob() const {
    return type_ == kInternalTypeStaticBlob ||
           type_ == kInternalTypeMutableBlob;
  }
  bool is_numeric() const { return is_int64() || is_double(); }
  // Int64, Double, Bool or a string: the types a map key may have when the
  // map is written as JSON or FlexBuffer.
  bool is_fundamental_type() const {
    return is_int64() || is_double() || is_bool() || is_string();
  }
  bool is_container_type() const { return is_vector() || is_map(); }

  // Releases the content and gives the value the empty form of `type`
  // (0, 0.0, false, empty text, empty container, null blob). An existing
  // MutableString, Vector or Map allocation is emptied and kept when the type
  // does not change.
  void set_type(InternalType type);

  // Typed access; see the file comment for mismatches.
  int64_t int64_value() const;
  double double_value() const;
  bool bool_value() const;
  // The text of any string type; never null.
  const char* string_value() const;
  const std::vector<Variant>& vector() const;
  std::vector<Variant>& vector();
  const std::map<Variant, Variant>& map() const;
  std::map<Variant, Variant>& map();
  const uint8_t* blob_data() const;
  size_t blob_size() const;
  // Writable bytes of a blob; a StaticBlob is first copied into a
  // MutableBlob.
  uint8_t* mutable_blob_data();

  void set_int64_value(int64_t value);
  void set_double_value(double value);
  void set_bool_value(bool value);
  // StaticString keeping `text` (null: the empty text).
  void set_string_value(const char* text);
  // Text under the small-string rule.
  void set_string_value(const std::string& text);
  // Text stored as SmallString when `use_small_string` and it fits, else as
  // MutableString.
  void set_mutable_string(const std::string& text, bool use_small_string = true);
  void set_vector(std::vector<Variant> list);
  void set_map(std::map<Variant, Variant> map);
  void set_static_blob(const void* data, size_t size);
  void set_mutable_blob(const void* data, size_t size);

  // Conversions; each returns a new value.
  Variant AsBool() const;
  // Strings parse like a 32-bit strtol: saturated to [-2^31, 2^31 - 1].
  Variant AsInt64() const;
  Variant AsDouble() const;
  Variant AsString() const;

  // Strings compare by text and blobs by bytes whatever their storage type;
  // other values of different types are unequal.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }
  // Total order: by type rank (Null, Int64, Double, Bool, String, Vector,
  // Map, Blob), then by value. Any Int64 is less than any Double.
  bool operator<(const Variant& other) const;
  bool operator>(const Variant& other) const { return other < *this; }
  bool operator<=(const Variant& other) const { return !(other < *this); }
  bool operator>=(const Variant& other) const { return !(*this < other); }

 private:
  struct Blob {
    uint8_t* data;  // owned only in a MutableBlob
    size_t size;
  };
  union Value {
    int64_t int64_value;
    double double_value;
    bool bool_value;
    const char* static_string_value;
    std::string* mutable_string_value;
    std::vector<Variant>* vector_value;
    std::map<Variant, Variant>* map_value;
    Blob blob_value;
    char small_string[kMaxSmallStringSize + 1];
  };

  // Frees owned storage and leaves the value Null.
  void Clear();
  // Logs a mismatch against a specific storage type; true when it matches.
  bool CheckType(InternalType type) const;
  // Logs that a string was expected; the empty text.
  const char* NotAString() const;
  bool CheckBlob() const;
  void set_blob_pointer(const void* data, size_t size);
  // Takes `other`'s content, leaving it Null; safe when `other` lives
  // inside this value.
  void TakeFrom(Variant& other);
  int rank() const;

  InternalType type_;
  Value value_;
};

// Inline: writers of text read strings by the thousand, and the common case
// is one switch.
inline const char* Variant::string_value() const {
  switch (type_) {
    case kInternalTypeStaticString:
      return value_.static_string_value;
    case kInternalTypeMutableString:
      return value_.mutable_string_value->c_str();
    case kInternalTypeSmallString:
      return value_.small_string;
    default:
      return NotAString();
  }
}

}  // namespace nimbus

#endif  // APP_RUNTIME_VARIANT_H_
