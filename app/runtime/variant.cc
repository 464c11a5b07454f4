/*
 * Implements Variant's storage, conversions and ordering. Constructors start from Null and route
 * through the setters. set_type is the single switch that frees the old content through Clear and
 * installs the empty form of the new type. Copies are made deep per owning type, while moves and
 * assignments end in TakeFrom, which moves the type and union out before freeing anything. Typed
 * accessors check the type through CheckType or CheckBlob and fall back to zero values, the shared
 * empty containers or per-call orphan containers. Comparisons first group the storage types by
 * rank().
 */
#include "app/runtime/variant.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/log.h"

namespace nimbus {
namespace {

// Indexed by InternalType; the null entry ends the table.
const char* const kTypeNames[] = {
    "Null",   "Int64",      "Double",      "Bool",       "StaticString",
    "MutableString", "Vector", "Map",      "StaticBlob", "MutableBlob",
    "SmallString",   nullptr,
};

// Counts the names before the null end marker: 11 here, one for each InternalType from 0 to 10.
int CountTypeNames() {
  int count = 0;
  while (kTypeNames[count] != nullptr) ++count;
  return count;
}

// Doubles in Variant order: by value, with every NaN after every number so
// that maps keyed by doubles stay well ordered.
bool DoubleLess(double a, double b) {
  // A NaN on the left is never less, so two NaNs are equivalent and no NaN precedes a number.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Truncation toward zero that stays defined for values outside the range.
int64_t DoubleToInt64(double value) {
  // NaN has no integer value and maps to 0.
  if (std::isnan(value)) return 0;
  // 9223372036854775808.0 is 2^63, the first double above INT64_MAX. For example, 1e19 saturates
  // to INT64_MAX, while -3.7 reaches the cast and truncates to -3.
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// A decimal number at the start of `text`, parsed and saturated like strtol
// with a 32-bit long, so every build gives the same result.
int64_t ParseLong32(const char* text) {
  // strtoll skips leading spaces and stops at the first non-digit; "12abc" gives 12 and text with
  // no digits gives 0. Values out of long long range arrive already saturated and are then clamped
  // to 32 bits, so "3000000000" gives INT32_MAX.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return value;
}

const std::vector<Variant>& EmptyVectorValue() {
  // Allocated once and never deleted, so the returned reference stays valid while other statics
  // are being destroyed at exit.
  static const std::vector<Variant>* const empty = new std::vector<Variant>();
  return *empty;
}

const std::map<Variant, Variant>& EmptyMapValue() {
  static const std::map<Variant, Variant>* const empty =
      new std::map<Variant, Variant>();
  return *empty;
}

// Storage for a mutable access whose type check failed and whose log
// callback returned. Each such access gets an empty container of its own,
// kept (reachable, never freed) for the life of the process: one scratch per
// thread would be emptied under a caller still using it (two failed accesses
// in one expression), and a thread_local one is destroyed before the static
// destructors that may still come here. The price is one container per
// assertion failure the application chose to survive.
template <typename Container>
Container& OrphanContainer() {
  struct Kept {
    Container container;
    Kept* next;
  };
  static std::atomic<Kept*> kept{nullptr};  // trivially destructible: usable at exit
  // The new node captures the current head as its next link before the push.
  Kept* node = new Kept{Container(), kept.load(std::memory_order_relaxed)};
  // Lock-free push: on failure compare_exchange_weak reloads the head into node->next and the loop
  // retries. The release order publishes the fully built node.
  while (!kept.compare_exchange_weak(node->next, node, std::memory_order_release,
                                     std::memory_order_relaxed)) {
  }
  return node->container;
}

}  // namespace

Variant::Variant(bool value) : type_(kInternalTypeBool) {
  // Zeroing the whole slot first keeps the bytes beyond the bool defined, since copies later copy
  // the union whole.
  value_.int64_value = 0;
  value_.bool_value = value;
}

// Delegating to the default constructor gives the setters a valid Null to replace.
Variant::Variant(const char* text) : Variant() { set_string_value(text); }

Variant::Variant(const std::string& text) : Variant() {
  set_mutable_string(text);
}

Variant::Variant(std::string&& text) : Variant() {
  // Short text is copied into inline storage. Longer text has its buffer moved into a new heap
  // string, so no characters are copied.
  if (text.size() <= kMaxSmallStringSize) {
    set_mutable_string(text);
  } else {
    value_.mutable_string_value = new std::string(std::move(text));
    type_ = kInternalTypeMutableString;
  }
}

// set_vector takes its parameter by value: this overload copies the list and the next one moves
// it.
Variant::Variant(const std::vector<Variant>& list) : Variant() {
  set_vector(list);
}

Variant::Variant(std::vector<Variant>&& list) : Variant() {
  set_vector(std::move(list));
}

Variant::Variant(const std::map<Variant, Variant>& map) : Variant() {
  set_map(map);
}

Variant::Variant(std::map<Variant, Variant>&& map) : Variant() {
  set_map(std::move(map));
}

Variant::Variant(const Variant& other) : Variant() {
  // Only the four owning types need a deep copy; every other type is bit-copied by the default
  // branch.
  switch (other.type_) {
    case kInternalTypeMutableString:
      // set_mutable_string applies the small-string rule, so a MutableString of at most 15
      // characters is copied as a SmallString.
      set_mutable_string(*other.value_.mutable_string_value);
      break;
    case kInternalTypeVector:
      set_vector(*other.value_.vector_value);
      break;
    case kInternalTypeMap:
      set_map(*other.value_.map_value);
      break;
    case kInternalTypeMutableBlob:
      // The copy owns a fresh byte array rather than sharing the source's.
      set_mutable_blob(other.value_.blob_value.data,
                       other.value_.blob_value.size);
      break;
    default:
      // Everything else is held by value (or points at caller-owned data).
      type_ = other.type_;
      // StaticString and StaticBlob copies share the caller-owned pointer.
      value_ = other.value_;
      break;
  }
}

// Starts from Null so TakeFrom's Clear has nothing to free.
Variant::Variant(Variant&& other) noexcept : Variant() { TakeFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this value.
    Variant copy(other);
    // Stealing from the local copy frees this value's old content, and the emptied copy then
    // destroys nothing.
    TakeFrom(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // A self-move is a no-op, so the value keeps its content.
  if (this != &other) TakeFrom(other);
  return *this;
}

Variant::~Variant() { Clear(); }

// The type and union are taken and `other` is reset to Null before Clear runs. If `other` is an
// element of this value's own container, Clear destroys it as an empty Null, and the moved content
// survives in the local copies.
void Variant::TakeFrom(Variant& other) {
  const InternalType type = other.type_;
  const Value value = other.value_;
  other.type_ = kInternalTypeNull;
  other.value_.int64_value = 0;
  Clear();
  type_ = type;
  value_ = value;
}

void Variant::Clear() {
  // Inline and non-owning types have nothing to free.
  switch (type_) {
    case kInternalTypeNull:
    case kInternalTypeInt64:
    case kInternalTypeDouble:
    case kInternalTypeBool:
    case kInternalTypeStaticString:
    case kInternalTypeStaticBlob:
    case kInternalTypeSmallString:
      break;
    case kInternalTypeMutableString:
      delete value_.mutable_string_value;
      break;
    case kInternalTypeVector:
      delete value_.vector_value;
      break;
    case kInternalTypeMap:
      delete value_.map_value;
      break;
    case kInternalTypeMutableBlob:
      delete[] value_.blob_value.data;
      break;
    default:
      // An out-of-range type asserts; the value is still reset to Null below.
      LogAssert("false");
      break;
  }
  type_ = kInternalTypeNull;
  value_.int64_value = 0;
}

Variant Variant::EmptyVector() {
  Variant v;
  // set_type allocates the empty container.
  v.set_type(kInternalTypeVector);
  return v;
}

Variant Variant::EmptyMap() {
  Variant v;
  v.set_type(kInternalTypeMap);
  return v;
}

Variant Variant::FromStaticBlob(const void* data, size_t size) {
  Variant v;
  v.set_static_blob(data, size);
  return v;
}

Variant Variant::FromMutableBlob(const void* data, size_t size) {
  Variant v;
  v.set_mutable_blob(data, size);
  return v;
}

// Accepts indices 0 through the count inclusive. Index 11, the end marker, returns "Unknown"
// without an assertion, while 12 or -1 logs an assertion first.
const char* Variant::TypeName(int32_t t) {
  static const int num_variant_types = CountTypeNames();
  if (!(t >= 0 && t <= num_variant_types)) {
    LogAssert("t >= 0 && t <= num_variant_types");
    return "Unknown";
  }
  // The entry after the last name is the table's end marker.
  return t < num_variant_types ? kTypeNames[t] : "Unknown";
}

void Variant::set_type(InternalType type) {
  // With the same owning type, the value is emptied in place and keeps its allocation. A blob type
  // of the same kind still goes through Clear and reset.
  if (type == type_) {
    switch (type) {
      case kInternalTypeMutableString:
        value_.mutable_string_value->clear();
        return;
      case kInternalTypeVector:
        value_.vector_value->clear();
        return;
      case kInternalTypeMap:
        value_.map_value->clear();
        return;
      default:
        break;
    }
  }
  Clear();
  switch (type) {
    case kInternalTypeNull:
      break;
    case kInternalTypeInt64:
      value_.int64_value = 0;
      break;
    case kInternalTypeDouble:
      value_.double_value = 0.0;
      break;
    case kInternalTypeBool:
      value_.bool_value = false;
      break;
    case kInternalTypeStaticString:
      // A literal, so the empty text never needs to be owned.
      value_.static_string_value = "";
      break;
    case kInternalTypeMutableString:
      value_.mutable_string_value = new std::string();
      break;
    case kInternalTypeVector:
      value_.vector_value = new std::vector<Variant>();
      break;
    case kInternalTypeMap:
      value_.map_value = new std::map<Variant, Variant>();
      break;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      value_.blob_value = Blob{nullptr, 0};
      break;
    case kInternalTypeSmallString:
      // Zeroing all 16 bytes makes the text empty and always terminated.
      memset(value_.small_string, 0, sizeof(value_.small_string));
      break;
    default:
      // Clear has already run, so an unknown type leaves the value Null.
      LogAssert("false");
      return;
  }
  type_ = type;
}

// The match is on exact storage type, so CheckType(kInternalTypeMutableString) fails for a
// SmallString holding the same text.
bool Variant::CheckType(InternalType type) const {
  if (type_ == type) return true;
  LogError("this->type_ == static_cast<InternalType>(type)");
  LogAssert("Expected Variant to be of type %s, but it was of type %s.",
            TypeName(type), TypeName(type_));
  return false;
}

// Returning "" lets string_value keep its never-null rule after a mismatch.
const char* Variant::NotAString() const {
  LogError("is_string()");
  LogAssert("Expected Variant to be a String, but it was of type %s.",
            TypeName(type_));
  return "";
}

bool Variant::CheckBlob() const {
  if (is_blob()) return true;
  LogError("is_blob()");
  LogAssert("Expected Variant to be a Blob, but it was of type %s.",
            TypeName(type_));
  return false;
}

int64_t Variant::int64_value() const {
  // A mismatch yields 0 after logging; the stored value is left as it was.
  return CheckType(kInternalTypeInt64) ? value_.int64_value : 0;
}

double Variant::double_value() const {
  return CheckType(kInternalTypeDouble) ? value_.double_value : 0.0;
}

bool Variant::bool_value() const {
  return CheckType(kInternalTypeBool) ? value_.bool_value : false;
}

const std::vector<Variant>& Variant::vector() const {
  // A mismatch returns the shared process-wide empty vector, which callers cannot modify through a
  // const reference.
  return CheckType(kInternalTypeVector) ? *value_.vector_value
                                        : EmptyVectorValue();
}

std::vector<Variant>& Variant::vector() {
  if (CheckType(kInternalTypeVector)) return *value_.vector_value;
  // Only reached when the log callback returns after the assertion.
  return OrphanContainer<std::vector<Variant>>();
}

const std::map<Variant, Variant>& Variant::map() const {
  return CheckType(kInternalTypeMap) ? *value_.map_value : EmptyMapValue();
}

std::map<Variant, Variant>& Variant::map() {
  if (CheckType(kInternalTypeMap)) return *value_.map_value;
  // See the vector() overload above: a mismatch returns a fresh orphan map.
  return OrphanContainer<std::map<Variant, Variant>>();
}

const uint8_t* Variant::blob_data() const {
  // A mismatch gives nullptr, and a blob set with null data also holds nullptr.
  return CheckBlob() ? value_.blob_value.data : nullptr;
}

size_t Variant::blob_size() const {
  return CheckBlob() ? value_.blob_value.size : 0;
}

uint8_t* Variant::mutable_blob_data() {
  if (!CheckBlob()) return nullptr;
  // A StaticBlob is copied into an owned array first, so later writes never reach the caller's
  // bytes.
  if (type_ == kInternalTypeStaticBlob) {
    const Blob blob = value_.blob_value;
    set_mutable_blob(blob.data, blob.size);
  }
  return value_.blob_value.data;
}

void Variant::set_int64_value(int64_t value) {
  // set_type frees any previous owned content before the new value is written.
  set_type(kInternalTypeInt64);
  value_.int64_value = value;
}

void Variant::set_double_value(double value) {
  set_type(kInternalTypeDouble);
  value_.double_value = value;
}

void Variant::set_bool_value(bool value) {
  set_type(kInternalTypeBool);
  value_.bool_value = value;
}

void Variant::set_string_value(const char* text) {
  set_type(kInternalTypeStaticString);
  // A null pointer is stored as the empty literal, so string_value never returns null.
  value_.static_string_value = text != nullptr ? text : "";
}

void Variant::set_string_value(const std::string& text) {
  set_mutable_string(text);
}

void Variant::set_mutable_string(const std::string& text,
                                 bool use_small_string) {
  // Example: "hello" (5 characters) becomes a SmallString followed by 11 zero bytes; a
  // 16-character text goes to one of the heap paths.
  if (use_small_string && text.size() <= kMaxSmallStringSize) {
    // The text is staged in a local buffer because `text` may be this value's own MutableString,
    // which set_type is about to free.
    char small[kMaxSmallStringSize + 1] = {};
    memcpy(small, text.data(), text.size());
    set_type(kInternalTypeSmallString);
    // Copies all 16 bytes, including the terminator and the zero padding.
    memcpy(value_.small_string, small, sizeof(small));
  } else if (type_ == kInternalTypeMutableString) {
    // Reuses the existing heap string instead of allocating a new one.
    value_.mutable_string_value->assign(text);
  } else {
    // Copy before releasing: `text` may belong to this value.
    auto* copy = new std::string(text);
    Clear();
    type_ = kInternalTypeMutableString;
    value_.mutable_string_value = copy;
  }
}

void Variant::set_vector(std::vector<Variant> list) {
  set_type(kInternalTypeVector);
  // The parameter was copied before set_type ran, so v.set_vector(v.vector()) keeps the elements.
  // The swap moves them in without copying, and the old contents leave with the parameter.
  value_.vector_value->swap(list);
}

void Variant::set_map(std::map<Variant, Variant> map) {
  set_type(kInternalTypeMap);
  value_.map_value->swap(map);
}

void Variant::set_static_blob(const void* data, size_t size) {
  set_type(kInternalTypeStaticBlob);
  // A null pointer forces the size to 0, so the blob never claims bytes behind nullptr.
  set_blob_pointer(data, data != nullptr ? size : 0);
}

void Variant::set_mutable_blob(const void* data, size_t size) {
  // Value-initialised, so a blob made without data reads as zeros.
  uint8_t* bytes = new uint8_t[size]();
  // The copy is made before set_type, so `data` may point into this value's own blob.
  if (data != nullptr && size > 0) memcpy(bytes, data, size);
  set_type(kInternalTypeMutableBlob);
  set_blob_pointer(bytes, size);
}

void Variant::set_blob_pointer(const void* data, size_t size) {
  // Writes only when the type is already a blob, so callers must call set_type first. A
  // StaticBlob's const pointer is stored without const; mutable_blob_data copies it before handing
  // out writable bytes.
  if (!CheckBlob()) return;
  value_.blob_value.data = static_cast<uint8_t*>(const_cast<void*>(data));
  value_.blob_value.size = size;
}

Variant Variant::AsBool() const {
  switch (type_) {
    case kInternalTypeNull:
      return Variant(false);
    case kInternalTypeInt64:
      return Variant(value_.int64_value != 0);
    case kInternalTypeDouble:
      // NaN compares unequal to 0.0 and is therefore true.
      return Variant(value_.double_value != 0.0);
    case kInternalTypeBool:
      return *this;
    case kInternalTypeVector:
      return Variant(!value_.vector_value->empty());
    case kInternalTypeMap:
      return Variant(!value_.map_value->empty());
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      // The size alone decides, so a blob of zero bytes is false whatever its contents.
      return Variant(value_.blob_value.size != 0);
    default: {
      // For strings, an empty text or exactly "false" gives false; "0", "False" and " false" all
      // give true.
      const char* text = string_value();
      return Variant(text[0] != '\0' && strcmp(text, "false") != 0);
    }
  }
}

Variant Variant::AsInt64() const {
  switch (type_) {
    case kInternalTypeInt64:
      return *this;
    case kInternalTypeDouble:
      // Saturating truncation, so 2.9 gives 2 and NaN gives 0.
      return Variant(DoubleToInt64(value_.double_value));
    case kInternalTypeBool:
      return Variant(int64_t{value_.bool_value ? 1 : 0});
    default:
      // Strings follow the 32-bit rule: "3000000000" gives 2147483647. Null, Vector, Map and Blob
      // give 0.
      if (is_string()) return Variant(ParseLong32(string_value()));
      return Variant(int64_t{0});
  }
}

Variant Variant::AsDouble() const {
  switch (type_) {
    case kInternalTypeInt64:
      return Variant(static_cast<double>(value_.int64_value));
    case kInternalTypeDouble:
      return *this;
    case kInternalTypeBool:
      return Variant(value_.bool_value ? 1.0 : 0.0);
    default:
      // strtod also accepts forms such as "inf" and "nan", and text with no number gives 0.0.
      if (is_string()) return Variant(std::strtod(string_value(), nullptr));
      return Variant(0.0);
  }
}

Variant Variant::AsString() const {
  // 63 characters at most; longer "%.16f" text is cut.
  char buffer[64];
  switch (type_) {
    case kInternalTypeInt64:
      snprintf(buffer, sizeof(buffer), "%" PRId64, value_.int64_value);
      return Variant(std::string(buffer));
    case kInternalTypeDouble:
      // Always 16 decimals: 1.5 becomes "1.5000000000000000".
      snprintf(buffer, sizeof(buffer), "%.16f", value_.double_value);
      return Variant(std::string(buffer));
    case kInternalTypeBool:
      // Literals, so the result is a StaticString.
      return Variant(value_.bool_value ? "true" : "false");
    default:
      // Returns a copy, and a short MutableString comes back as a SmallString under the copy rule.
      if (is_string()) return *this;
      return Variant("");
  }
}

// Rank 5 is unused. All three string types share 4 and both blob types share 8, so comparisons
// ignore storage inside a kind.
int Variant::rank() const {
  switch (type_) {
    case kInternalTypeNull:
      return 0;
    case kInternalTypeInt64:
      return 1;
    case kInternalTypeDouble:
      return 2;
    case kInternalTypeBool:
      return 3;
    case kInternalTypeVector:
      return 6;
    case kInternalTypeMap:
      return 7;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      return 8;
    default:
      return 4;  // the string types
  }
}

bool Variant::operator==(const Variant& other) const {
  // Checking the rank first makes Int64 1 unequal to Double 1.0.
  if (rank() != other.rank()) return false;
  switch (type_) {
    case kInternalTypeNull:
      return true;
    case kInternalTypeInt64:
      return value_.int64_value == other.value_.int64_value;
    case kInternalTypeDouble:
      // Plain double equality, so a Double holding NaN is unequal to itself, while operator<
      // treats two NaNs as equivalent.
      return value_.double_value == other.value_.double_value;
    case kInternalTypeBool:
      return value_.bool_value == other.value_.bool_value;
    case kInternalTypeVector:
      return *value_.vector_value == *other.value_.vector_value;
    case kInternalTypeMap:
      return *value_.map_value == *other.value_.map_value;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob: {
      const Blob& a = value_.blob_value;
      const Blob& b = other.value_.blob_value;
      if (a.size != b.size) return false;
      // Identical pointers or zero sizes return early without calling memcmp, which also covers
      // null data.
      if (a.data == b.data || a.size == 0) return true;
      return memcmp(a.data, b.data, a.size) == 0;
    }
    default:
      // Byte-wise text comparison, so a StaticString and a SmallString holding "abc" are equal.
      return strcmp(string_value(), other.string_value()) == 0;
  }
}

bool Variant::operator<(const Variant& other) const {
  const int left_rank = rank();
  const int right_rank = other.rank();
  if (left_rank != right_rank) return left_rank < right_rank;
  switch (type_) {
    case kInternalTypeNull:
      return false;
    case kInternalTypeInt64:
      return value_.int64_value < other.value_.int64_value;
    case kInternalTypeDouble:
      // Numbers go by value, with every NaN placed after every number.
      return DoubleLess(value_.double_value, other.value_.double_value);
    case kInternalTypeBool:
      // false sorts before true.
      return !value_.bool_value && other.value_.bool_value;
    case kInternalTypeVector: {
      const auto& a = *value_.vector_value;
      const auto& b = *other.value_.vector_value;
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Lexicographic: the first unequal element decides. An equal prefix leaves the shorter
        // list first, so [1, 2] < [1, 2, 0].
        if (!(a[i] == b[i])) return a[i] < b[i];
      }
      return a.size() < b.size();
    }
    case kInternalTypeMap: {
      const auto& a = *value_.map_value;
      const auto& b = *other.value_.map_value;
      auto i = a.begin();
      auto j = b.begin();
      for (; i != a.end() && j != b.end(); ++i, ++j) {
        // Entries are compared in key order, key first and then value.
        if (!(i->first == j->first)) return i->first < j->first;
        if (!(i->second == j->second)) return i->second < j->second;
      }
      // With all shared entries equal, the map with fewer entries is the lesser.
      return i == a.end() && j != b.end();
    }
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob: {
      const Blob& a = value_.blob_value;
      const Blob& b = other.value_.blob_value;
      // Size decides before content: any 2-byte blob is less than any 3-byte blob.
      if (a.size != b.size) return a.size < b.size;
      return a.size != 0 && memcmp(a.data, b.data, a.size) < 0;
    }
    default:
      // strcmp order, which compares bytes as unsigned char.
      return strcmp(string_value(), other.string_value()) < 0;
  }
}

}  // namespace nimbus
