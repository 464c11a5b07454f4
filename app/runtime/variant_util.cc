#include "app/runtime/variant_util.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "app/log.h"
#include "flatbuffers/idl.h"
#include "flatbuffers/util.h"

namespace nimbus {
namespace {

constexpr char kBlobsNotSupported[] =
    "Variants containing blobs are not supported.";
constexpr char kBadMapKey[] =
    "Variants of non-fundamental types may not be used as map keys.";

// ---- JSON writing -------------------------------------------------------

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) {
    out_.precision(std::numeric_limits<double>::max_digits10);
  }

  std::string Result() const { return out_.str(); }

  bool Write(const Variant& value, const std::string& indent) {
    switch (value.type()) {
      case Variant::kInternalTypeNull:
        out_ << "null";
        return true;
      case Variant::kInternalTypeInt64:
        out_ << value.int64_value();
        return true;
      case Variant::kInternalTypeDouble:
        out_ << value.double_value();
        return true;
      case Variant::kInternalTypeBool:
        out_ << (value.bool_value() ? "true" : "false");
        return true;
      case Variant::kInternalTypeVector:
        return WriteList(value.vector(), indent);
      case Variant::kInternalTypeMap:
        return WriteMap(value.map(), indent);
      case Variant::kInternalTypeStaticBlob:
      case Variant::kInternalTypeMutableBlob:
        LogError("%s", kBlobsNotSupported);
        return false;
      default:
        WriteString(value.string_value());
        return true;
    }
  }

  bool WriteList(const std::vector<Variant>& list, const std::string& indent) {
    const std::string nested = indent + "  ";
    out_ << '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ << ',';
      NewLine(nested);
      if (!Write(list[i], nested)) return false;
    }
    NewLine(indent);
    out_ << ']';
    return true;
  }

  bool WriteMap(const std::map<Variant, Variant>& map,
                const std::string& indent) {
    const std::string nested = indent + "  ";
    out_ << '{';
    bool first = true;
    for (const auto& entry : map) {
      if (!first) out_ << ',';
      first = false;
      NewLine(nested);
      if (!entry.first.is_fundamental_type()) {
        LogError("%s", kBadMapKey);
        return false;
      }
      WriteString(entry.first.is_string()
                      ? entry.first.string_value()
                      : entry.first.AsString().string_value());
      out_ << (pretty_ ? ": " : ":");
      if (!Write(entry.second, nested)) return false;
    }
    NewLine(indent);
    out_ << '}';
    return true;
  }

 private:
  void NewLine(const std::string& indent) {
    if (pretty_) out_ << '\n' << indent;
  }

  void WriteString(const char* text) {
    std::string escaped;
    flatbuffers::EscapeString(text, strlen(text), &escaped,
                              /*allow_non_utf8=*/true, /*natural_utf8=*/false);
    out_ << escaped;
  }

  const bool pretty_;
  std::ostringstream out_;
};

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
  JsonWriter writer(pretty);
  return writer.Write(value, "") ? writer.Result() : std::string();
}

std::string VariantToJson(const std::vector<Variant>& list) {
  JsonWriter writer(/*pretty=*/false);
  return writer.WriteList(list, "") ? writer.Result() : std::string();
}

std::string VariantToJson(const std::map<Variant, Variant>& map) {
  JsonWriter writer(/*pretty=*/false);
  return writer.WriteMap(map, "") ? writer.Result() : std::string();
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
