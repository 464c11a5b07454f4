#include "client_wrapper/standard_codec_serializer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace lattice {
namespace {

// Numbers and typed lists are copied as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire format is little-endian");

enum TypeByte : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLegacyString = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();

// Nesting depth of the ReadValue calls on this thread. A decode runs on one
// thread, and the serializer itself must stay stateless.
thread_local int g_read_depth = 0;

class DepthGuard {
 public:
  DepthGuard() { ++g_read_depth; }
  ~DepthGuard() { --g_read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  int level() const { return g_read_depth; }
};

// Elements that the lists being read on this thread have reserved room for
// and not yet begun to read. Each still needs at least one byte of the
// message, so together they never exceed the bytes left.
thread_local size_t g_reserved_elements = 0;

// The up-front room of one EncodableList: what it announces, but no more than
// the bytes left that no enclosing list has reserved. Given back element by
// element as they are read, and the rest when the list is done (or unwound).
class ListReservation {
 public:
  ListReservation(size_t count, const ByteStreamReader& stream) : reserved_(g_reserved_elements) {
    const size_t remaining = stream.BytesRemaining();
    elements_ = std::min(count, remaining > reserved_ ? remaining - reserved_ : 0);
    reserved_ += elements_;
    // A list that cannot get all it announces runs short or outgrows this
    // room; the one extra element keeps the element whose read runs short,
    // which the list keeps, from reallocating it.
    capacity_ = elements_ < count ? elements_ + 1 : elements_;
  }
  ~ListReservation() { reserved_ -= elements_; }
  ListReservation(const ListReservation&) = delete;
  ListReservation& operator=(const ListReservation&) = delete;

  size_t capacity() const { return capacity_; }

  // The next element is being read: its room no longer waits for later bytes.
  void BeginElement() {
    if (elements_ > 0) {
      --elements_;
      --reserved_;
    }
  }

 private:
  size_t& reserved_;  // this thread's g_reserved_elements
  size_t elements_;   // reserved by this list and not yet begun
  size_t capacity_;
};

EncodableValue RefuseTooDeep(ByteStreamReader* stream) {
  if (!stream->Failed()) {
    std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValue" << std::endl;
    stream->Abandon();
  }
  return EncodableValue();
}

template <typename T>
T ReadNumber(ByteStreamReader* stream) {
  T value{};
  stream->ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(T));
  return value;
}

template <typename T>
void WriteNumber(T value, ByteStreamWriter* stream) {
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
}

// Strings, byte lists and typed lists: the announced count, capped at what
// the remaining bytes could hold, zero-filled; then one block read of the
// announced size, which copies nothing if the bytes are not all there.
template <typename Container>
Container ReadBlock(const StandardCodecSerializer& serializer, ByteStreamReader* stream) {
  using Element = typename Container::value_type;
  size_t count = serializer.ReadLength(stream);
  if (sizeof(Element) > 1) {
    stream->SkipToAlignment(sizeof(Element));
  }
  Container result(std::min(count, stream->BytesRemaining() / sizeof(Element)), Element{});
  stream->ReadBytes(reinterpret_cast<uint8_t*>(result.data()), count * sizeof(Element));
  return result;
}

template <typename Element>
void WriteTypedList(const StandardCodecSerializer& serializer, const std::vector<Element>& list,
                    ByteStreamWriter* stream) {
  serializer.WriteLength(list.size(), stream);
  // Readers skip to the element alignment also for an empty list, so the
  // padding is written for it too; otherwise a value following an empty list
  // at an unaligned position would be read from the wrong offset.
  if (sizeof(Element) > 1) {
    stream->PadToAlignment(sizeof(Element));
  }
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * sizeof(Element));
}

// Whether the value's length fits the length field.
bool LengthFits(const EncodableValue& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, EncodableMap> ||
                      std::is_same_v<T, EncodableList> || std::is_same_v<T, std::vector<uint8_t>> ||
                      std::is_same_v<T, std::vector<int32_t>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<double>> ||
                      std::is_same_v<T, std::vector<float>>) {
          return v.size() <= kMaxLength;
        } else {
          return true;
        }
      },
      value.variant());
}

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::Instance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer();
  return *instance;
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (!LengthFits(value)) {
    stream->WriteByte(kNull);
    std::cerr << "Value too long for StandardCodecSerializer::WriteValue; written as null."
              << std::endl;
    return;
  }
  switch (value.index()) {
    case EncodableValue::kNull:
      stream->WriteByte(kNull);
      break;
    case EncodableValue::kBool:
      stream->WriteByte(std::get<bool>(value) ? kTrue : kFalse);
      break;
    case EncodableValue::kInt32:
      stream->WriteByte(kInt32);
      WriteNumber(std::get<int32_t>(value), stream);
      break;
    case EncodableValue::kInt64:
      stream->WriteByte(kInt64);
      WriteNumber(std::get<int64_t>(value), stream);
      break;
    case EncodableValue::kDouble:
      stream->WriteByte(kFloat64);
      stream->PadToAlignment(8);
      WriteNumber(std::get<double>(value), stream);
      break;
    case EncodableValue::kString: {
      const auto& string = std::get<std::string>(value);
      stream->WriteByte(kString);
      WriteLength(string.size(), stream);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(string.data()), string.size());
      break;
    }
    case EncodableValue::kByteList:
      stream->WriteByte(kUInt8List);
      WriteTypedList(*this, std::get<std::vector<uint8_t>>(value), stream);
      break;
    case EncodableValue::kInt32List:
      stream->WriteByte(kInt32List);
      WriteTypedList(*this, std::get<std::vector<int32_t>>(value), stream);
      break;
    case EncodableValue::kInt64List:
      stream->WriteByte(kInt64List);
      WriteTypedList(*this, std::get<std::vector<int64_t>>(value), stream);
      break;
    case EncodableValue::kDoubleList:
      stream->WriteByte(kFloat64List);
      WriteTypedList(*this, std::get<std::vector<double>>(value), stream);
      break;
    case EncodableValue::kFloatList:
      stream->WriteByte(kFloat32List);
      WriteTypedList(*this, std::get<std::vector<float>>(value), stream);
      break;
    case EncodableValue::kList: {
      const auto& list = std::get<EncodableList>(value);
      stream->WriteByte(kList);
      WriteLength(list.size(), stream);
      for (const EncodableValue& element : list) {
        WriteValue(element, stream);
      }
      break;
    }
    case EncodableValue::kMap: {
      const auto& map = std::get<EncodableMap>(value);
      stream->WriteByte(kMap);
      WriteLength(map.size(), stream);
      for (const auto& [key, entry_value] : map) {
        WriteValue(key, stream);
        WriteValue(entry_value, stream);
      }
      break;
    }
    case EncodableValue::kCustom:
      stream->WriteByte(kNull);
      std::cerr << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
                << "Custom types require codec extensions." << std::endl;
      break;
  }
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  DepthGuard depth;
  // Lists and maps are refused one level below the limit, so that the null
  // put in their place still decodes when the result is encoded again. The
  // second check is for extension types that nest without them.
  if (depth.level() > kMaxDepth + 1) {
    return RefuseTooDeep(stream);
  }
  uint8_t type = stream->ReadByte();
  if (depth.level() > kMaxDepth && (type == kList || type == kMap)) {
    return RefuseTooDeep(stream);
  }
  return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(ReadNumber<int32_t>(stream));
    case kInt64:
      return EncodableValue(ReadNumber<int64_t>(stream));
    case kFloat64:
      stream->SkipToAlignment(8);
      return EncodableValue(ReadNumber<double>(stream));
    case kLegacyString:
    case kString:
      return EncodableValue(ReadBlock<std::string>(*this, stream));
    case kUInt8List:
      return EncodableValue(ReadBlock<std::vector<uint8_t>>(*this, stream));
    case kInt32List:
      return EncodableValue(ReadBlock<std::vector<int32_t>>(*this, stream));
    case kInt64List:
      return EncodableValue(ReadBlock<std::vector<int64_t>>(*this, stream));
    case kFloat64List:
      return EncodableValue(ReadBlock<std::vector<double>>(*this, stream));
    case kFloat32List:
      return EncodableValue(ReadBlock<std::vector<float>>(*this, stream));
    case kList: {
      size_t count = ReadLength(stream);
      ListReservation reservation(count, *stream);
      EncodableList list;
      list.reserve(reservation.capacity());
      for (size_t i = 0; i < count && !stream->Failed(); ++i) {
        reservation.BeginElement();
        list.push_back(ReadValue(stream));
      }
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t count = ReadLength(stream);
      EncodableMap map;
      for (size_t i = 0; i < count && !stream->Failed(); ++i) {
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        // The first occurrence of a key wins; later duplicates are dropped.
        map.emplace(std::move(key), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
                << static_cast<int>(type) << std::endl;
      return EncodableValue();
  }
}

size_t StandardCodecSerializer::ReadLength(ByteStreamReader* stream) const {
  uint8_t first = stream->ReadByte();
  if (first < 254) {
    return first;
  }
  if (first == 254) {
    return ReadNumber<uint16_t>(stream);
  }
  return ReadNumber<uint32_t>(stream);
}

void StandardCodecSerializer::WriteLength(size_t length, ByteStreamWriter* stream) const {
  if (length < 254) {
    stream->WriteByte(static_cast<uint8_t>(length));
  } else if (length <= 0xffff) {
    stream->WriteByte(254);
    WriteNumber(static_cast<uint16_t>(length), stream);
  } else {
    stream->WriteByte(255);
    WriteNumber(static_cast<uint32_t>(length), stream);
  }
}

}  // namespace lattice
