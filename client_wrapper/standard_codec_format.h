// The standard codec's byte format, written down once. Both paths of
// StandardCodecSerializer instantiate it: the direct one with concrete sinks
// and sources over the library's own buffers, whose operations inline, and
// the stream one over the virtual ByteStreamWriter/Reader, whose nested
// values go back through the serializer's virtual operations so that
// extensions see every value at every depth. Only the serializer uses this
// header.
//
// A Sink, what one value is written to, provides:
//   void Byte(uint8_t byte);
//   void Bytes(const void* data, size_t length);
//   void Pad(size_t alignment);  // zeros up to the next multiple, counted
//                                // from the message start
//   void Element(const EncodableValue& value);  // list element, map key or
//                                               // map value
//   void Report(void (*line)());  // the value cannot be written as it is
//
// A Source, what one value is read from, provides:
//   uint8_t Byte();
//   template <typename Number> Number Read();  // zero if the bytes are not
//                                               // all there
//   void Align(size_t alignment);
//   size_t Remaining() const;
//   bool Failed() const;
//   void Abandon();  // the rest of the message is gone, without a read line
//   template <typename Container>
//   void ReadBlock(EncodableValue& out, size_t elements, size_t count);
//       // `out` becomes a Container of `elements` elements; the next `count`
//       // are copied into it if they are all there, otherwise the read fails
//       // copying nothing
//   DecodeProgress& progress();  // of the message being read
//   void Element(EncodableValue& out);  // a nested value (a type byte and
//                                       // its payload) into a null `out`
//   void AppendElement(EncodableList& list);  // one as the list's next
#ifndef CLIENT_WRAPPER_STANDARD_CODEC_FORMAT_H_
#define CLIENT_WRAPPER_STANDARD_CODEC_FORMAT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client_wrapper/byte_stream_reader.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_codec_serializer.h"

namespace lattice {
namespace internal {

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

// The error lines, each ended by a line end and a flush.
void ReportTooLong();
void ReportCustomValue();
void ReportTooDeep();
void ReportUnknownType(uint8_t type);

// ---- Writing ----

// Lengths of 254 and more, rare enough to stay out of line.
template <typename Sink>
void WriteLongLengthTo(Sink& sink, size_t length) {
  if (length <= 0xffff) {
    const auto value = static_cast<uint16_t>(length);
    sink.Byte(254);
    sink.Bytes(&value, sizeof(value));
  } else {
    const auto value = static_cast<uint32_t>(length);
    sink.Byte(255);
    sink.Bytes(&value, sizeof(value));
  }
}

template <typename Sink>
inline void WriteLengthTo(Sink& sink, size_t length) {
  if (length < 254) return sink.Byte(static_cast<uint8_t>(length));
  WriteLongLengthTo(sink, length);
}

// The type byte and the length field of a string, list or map.
template <typename Sink>
void WriteLongHeaderTo(Sink& sink, uint8_t type, size_t length) {
  sink.Byte(type);
  WriteLongLengthTo(sink, length);
}

template <typename Sink>
inline void WriteHeaderTo(Sink& sink, uint8_t type, size_t length) {
  if (length >= 254) return WriteLongHeaderTo(sink, type, length);
  const uint8_t header[2] = {type, static_cast<uint8_t>(length)};
  sink.Bytes(header, sizeof(header));
}

// A string or list longer than the length field can announce.
template <typename Sink>
void WriteTooLong(Sink& sink) {
  sink.Byte(kNull);
  sink.Report(ReportTooLong);
}

template <typename Sink, typename Number>
inline void WriteNumber(Sink& sink, uint8_t type, Number value) {
  uint8_t bytes[1 + sizeof(Number)];
  bytes[0] = type;
  std::memcpy(bytes + 1, &value, sizeof(Number));
  sink.Bytes(bytes, sizeof(bytes));
}

// Readers skip to the element alignment also for an empty list, so the
// padding is written for it too; otherwise a value following an empty list
// at an unaligned position would be read from the wrong offset.
template <typename Sink, typename Element>
void WriteTypedList(Sink& sink, uint8_t type, const std::vector<Element>& list) {
  if (list.size() > kMaxLength) return WriteTooLong(sink);
  WriteHeaderTo(sink, type, list.size());
  if (sizeof(Element) > 1) sink.Pad(sizeof(Element));
  sink.Bytes(list.data(), list.size() * sizeof(Element));
}

// The value's type byte, then its payload.
template <typename Sink>
void WriteValueTo(Sink& sink, const EncodableValue& value) {
  switch (value.index()) {
    case EncodableValue::kNull:
      return sink.Byte(kNull);
    case EncodableValue::kBool:
      return sink.Byte(std::get<bool>(value) ? kTrue : kFalse);
    case EncodableValue::kInt32:
      return WriteNumber(sink, kInt32, std::get<int32_t>(value));
    case EncodableValue::kInt64:
      return WriteNumber(sink, kInt64, std::get<int64_t>(value));
    case EncodableValue::kDouble: {
      const double number = std::get<double>(value);
      sink.Byte(kFloat64);
      sink.Pad(sizeof(double));
      return sink.Bytes(&number, sizeof(number));
    }
    case EncodableValue::kString: {
      const auto& string = std::get<std::string>(value);
      if (string.size() > kMaxLength) return WriteTooLong(sink);
      WriteHeaderTo(sink, kString, string.size());
      return sink.Bytes(string.data(), string.size());
    }
    case EncodableValue::kByteList:
      return WriteTypedList(sink, kUInt8List, std::get<std::vector<uint8_t>>(value));
    case EncodableValue::kInt32List:
      return WriteTypedList(sink, kInt32List, std::get<std::vector<int32_t>>(value));
    case EncodableValue::kInt64List:
      return WriteTypedList(sink, kInt64List, std::get<std::vector<int64_t>>(value));
    case EncodableValue::kDoubleList:
      return WriteTypedList(sink, kFloat64List, std::get<std::vector<double>>(value));
    case EncodableValue::kFloatList:
      return WriteTypedList(sink, kFloat32List, std::get<std::vector<float>>(value));
    case EncodableValue::kList: {
      const auto& list = std::get<EncodableList>(value);
      if (list.size() > kMaxLength) return WriteTooLong(sink);
      WriteHeaderTo(sink, kList, list.size());
      for (const EncodableValue& element : list) sink.Element(element);
      return;
    }
    case EncodableValue::kMap: {
      const auto& map = std::get<EncodableMap>(value);
      if (map.size() > kMaxLength) return WriteTooLong(sink);
      WriteHeaderTo(sink, kMap, map.size());
      for (const auto& [key, entry] : map) {
        sink.Element(key);
        sink.Element(entry);
      }
      return;
    }
    default:
      // Only extensions know custom types.
      sink.Byte(kNull);
      return sink.Report(ReportCustomValue);
  }
}

// ---- Reading ----

template <typename Source>
inline size_t ReadLengthFrom(Source& source) {
  const uint8_t first = source.Byte();
  if (first < 254) return first;
  if (first == 254) return source.template Read<uint16_t>();
  return source.template Read<uint32_t>();
}

// One more level of ReadValue for as long as it lives.
class DepthScope {
 public:
  explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
  int level() const { return depth_; }

 private:
  int& depth_;
};

// The up-front room of one EncodableList: what it announces, but no more than
// the bytes left that no enclosing list has reserved (each reserved element
// still needs at least one byte). Given back element by element as they are
// begun, and the rest when the list is done, also when its read ended early
// or was unwound.
class ListReservation {
 public:
  ListReservation(size_t count, size_t remaining, size_t& reserved) : reserved_(reserved) {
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
  size_t& reserved_;  // the message's reserved elements
  size_t elements_;   // reserved by this list and not yet begun
  size_t capacity_;
};

// A list or map too deep, or an extension value nested too deep: null in its
// place, one line, and the rest of the message is gone.
template <typename Source>
void RefuseTooDeep(Source& source) {
  if (!source.Failed()) {
    ReportTooDeep();
    source.Abandon();
  }
}

// Strings, byte lists and typed lists: the announced count, but no more
// elements than the remaining bytes could hold, zero-filled; then one block
// read of the announced size, which copies nothing if the bytes are not all
// there.
template <typename Container, typename Source>
void ReadBlockFrom(Source& source, EncodableValue& out) {
  using Element = typename Container::value_type;
  const size_t count = ReadLengthFrom(source);
  if (sizeof(Element) > 1) source.Align(sizeof(Element));
  const size_t elements = std::min(count, source.Remaining() / sizeof(Element));
  source.template ReadBlock<Container>(out, elements, count);
}

template <typename Source>
void ReadListFrom(Source& source, EncodableValue& out) {
  const size_t count = ReadLengthFrom(source);
  ListReservation reservation(count, source.Remaining(), source.progress().reserved_elements);
  EncodableList& list = out.emplace<EncodableList>();
  list.reserve(reservation.capacity());
  for (size_t i = 0; i < count && !source.Failed(); ++i) {
    reservation.BeginElement();
    source.AppendElement(list);
  }
}

template <typename Source>
void ReadMapFrom(Source& source, EncodableValue& out) {
  const size_t count = ReadLengthFrom(source);
  EncodableMap& map = out.emplace<EncodableMap>();
  for (size_t i = 0; i < count && !source.Failed(); ++i) {
    EncodableValue key;
    source.Element(key);
    // Keys in ascending order (as encoders write them) go to the end without
    // a search; the first occurrence of a key wins, later duplicates are read
    // and dropped.
    const size_t before = map.size();
    auto entry = map.emplace_hint(map.end(), std::piecewise_construct,
                                  std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
    if (map.size() != before) {
      source.Element(entry->second);
    } else {
      EncodableValue dropped;
      source.Element(dropped);
    }
  }
}

// The payload that follows `type`, into a null `out`.
template <typename Source>
void ReadPayloadFrom(Source& source, uint8_t type, EncodableValue& out) {
  switch (type) {
    case kNull:
      return;
    case kTrue:
      out.emplace<bool>(true);
      return;
    case kFalse:
      out.emplace<bool>(false);
      return;
    case kInt32:
      out.emplace<int32_t>(source.template Read<int32_t>());
      return;
    case kInt64:
      out.emplace<int64_t>(source.template Read<int64_t>());
      return;
    case kFloat64:
      source.Align(sizeof(double));
      out.emplace<double>(source.template Read<double>());
      return;
    case kLegacyString:
    case kString:
      return ReadBlockFrom<std::string>(source, out);
    case kUInt8List:
      return ReadBlockFrom<std::vector<uint8_t>>(source, out);
    case kInt32List:
      return ReadBlockFrom<std::vector<int32_t>>(source, out);
    case kInt64List:
      return ReadBlockFrom<std::vector<int64_t>>(source, out);
    case kFloat64List:
      return ReadBlockFrom<std::vector<double>>(source, out);
    case kFloat32List:
      return ReadBlockFrom<std::vector<float>>(source, out);
    case kList:
      return ReadListFrom(source, out);
    case kMap:
      return ReadMapFrom(source, out);
    default:
      // No further byte is consumed for it.
      ReportUnknownType(type);
      return;
  }
}

// The type byte of a value at nesting `level`, or false when the value is
// refused instead (null in its place). Lists and maps are refused one level
// below the depth limit, so that the null put in their place still decodes
// when the result is encoded again; the second check is for extension types
// that nest without them.
template <typename Source>
bool ReadTypeAtLevel(Source& source, int level, uint8_t& type) {
  if (level > StandardCodecSerializer::kMaxDepth + 1) {
    RefuseTooDeep(source);
    return false;
  }
  type = source.Byte();
  if (level > StandardCodecSerializer::kMaxDepth && (type == kList || type == kMap)) {
    RefuseTooDeep(source);
    return false;
  }
  return true;
}

// One type byte, then its payload, into a null `out`.
template <typename Source>
inline void ReadValueFrom(Source& source, EncodableValue& out) {
  DepthScope depth(source.progress().depth);
  uint8_t type;
  if (ReadTypeAtLevel(source, depth.level(), type)) ReadPayloadFrom(source, type, out);
}

}  // namespace internal
}  // namespace lattice

#endif  // CLIENT_WRAPPER_STANDARD_CODEC_FORMAT_H_
