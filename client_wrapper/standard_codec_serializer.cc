#include "client_wrapper/standard_codec_serializer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <tuple>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"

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

void ReportTooDeep() {
  std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValue" << std::endl;
}

void ReportTooLong() {
  std::cerr << "Value too long for StandardCodecSerializer::WriteValue; written as null."
            << std::endl;
}

void ReportCustomValue() {
  std::cerr << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            << "Custom types require codec extensions." << std::endl;
}

void ReportUnknownType(uint8_t type) {
  std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
            << static_cast<int>(type) << std::endl;
}

EncodableValue RefuseTooDeep(ByteStreamReader* stream) {
  if (!stream->Failed()) {
    ReportTooDeep();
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

// Whether an object is exactly of type T, not of a class derived from it. The
// type_info objects are compared by address: comparing names costs a strcmp
// per nested value in extension serializers. A type whose type_info exists
// twice (a copy of this library in another module) only misses the fast path.
template <typename T, typename Object>
bool IsExactly(const Object& object) {
  return &typeid(object) == &typeid(T);
}

// Whether every value of a message is this library's business: the serializer
// is the standard one itself, not an extension that may override WriteValue or
// ReadValueOfType for any value at any depth.
bool IsPlainStandard(const StandardCodecSerializer& serializer) {
  return IsExactly<StandardCodecSerializer>(serializer);
}

}  // namespace

namespace internal {

// The encoder of the standard serializer over the library's own buffer
// writer. One walk over the value writes its small parts to a scratch buffer
// kept per thread, and notes where the large blocks (long strings and typed
// lists) go without copying them; then the message's one allocation is made
// at its exact size and filled from the scratch and the blocks. Walking the
// value twice (to size it, then to write it) costs more than copying the
// small parts once more, and growing the message as it is written costs
// fresh memory and a copy at every doubling. The bytes are those the virtual
// operations write, value for value.
class BufferEncoder {
 public:
  explicit BufferEncoder(ByteBufferStreamWriter* writer) : buffer_(*writer->buffer_) {}

  void Encode(const EncodableValue& value) {
    Scratch& scratch = ThreadScratch();
    scratch.blocks.clear();
    base_ = buffer_.size();
    blocks_bytes_ = 0;
    scratch_ = &scratch;
    Sync(0);
    Write(value);

    const size_t written = static_cast<size_t>(cursor_ - scratch.bytes.data());
    const size_t end = base_ + blocks_bytes_ + written;
    if (end > buffer_.capacity()) {
      // Exact for a fresh buffer; a buffer that many values are appended to
      // still grows geometrically.
      buffer_.reserve(std::max(end, std::min(2 * buffer_.capacity(), buffer_.max_size())));
    }
    const uint8_t* small = scratch.bytes.data();
    size_t copied = 0;
    for (const Deferred& block : scratch.blocks) {
      buffer_.insert(buffer_.end(), small + copied, small + block.at);
      buffer_.insert(buffer_.end(), block.data, block.data + block.length);
      copied = block.at;
    }
    buffer_.insert(buffer_.end(), small + copied, small + written);
    if (scratch.bytes.size() > kKeptScratch) {
      std::vector<uint8_t>().swap(scratch.bytes);
    }
  }

 private:
  // Blocks of at least kBulk bytes are not copied to the scratch; a scratch
  // that grew past kKeptScratch is not kept for the next message.
  static constexpr size_t kBulk = 256;
  static constexpr size_t kKeptScratch = size_t{4} << 20;
  static constexpr size_t kFirstScratch = 4096;

  struct Deferred {
    size_t at;  // scratch offset the block follows
    const uint8_t* data;
    size_t length;
  };
  struct Scratch {
    std::vector<uint8_t> bytes;  // its size is all room; only the cursor counts
    std::vector<Deferred> blocks;
  };
  static Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
  }

  static size_t Aligned(size_t position, size_t alignment) {
    return (position + alignment - 1) / alignment * alignment;
  }

  // Points the cursor at scratch offset `offset`.
  void Sync(size_t offset) {
    uint8_t* data = scratch_->bytes.data();
    cursor_ = data + offset;
    limit_ = data + scratch_->bytes.size();
  }

  // The message offset of the next byte.
  size_t Position() const {
    return base_ + blocks_bytes_ + static_cast<size_t>(cursor_ - scratch_->bytes.data());
  }

  // At least `length` bytes of room at the cursor.
  uint8_t* Room(size_t length) {
    if (static_cast<size_t>(limit_ - cursor_) < length) {
      std::vector<uint8_t>& bytes = scratch_->bytes;
      const size_t offset = static_cast<size_t>(cursor_ - bytes.data());
      bytes.resize(std::max({offset + length, 2 * bytes.size(), kFirstScratch}));
      Sync(offset);
    }
    return cursor_;
  }

  void Byte(uint8_t byte) {
    *Room(1) = byte;
    ++cursor_;
  }

  void Block(const void* data, size_t length) {
    if (length == 0) return;
    if (length >= kBulk) {
      const size_t offset = static_cast<size_t>(cursor_ - scratch_->bytes.data());
      scratch_->blocks.push_back({offset, static_cast<const uint8_t*>(data), length});
      blocks_bytes_ += length;
    } else {
      std::memcpy(Room(length), data, length);
      cursor_ += length;
    }
  }

  // The type byte and the length field.
  void Header(uint8_t type, size_t length) {
    uint8_t* out = Room(6);
    out[0] = type;
    if (length < 254) {
      out[1] = static_cast<uint8_t>(length);
      cursor_ += 2;
    } else if (length <= 0xffff) {
      const auto value = static_cast<uint16_t>(length);
      out[1] = 254;
      std::memcpy(out + 2, &value, 2);
      cursor_ += 4;
    } else {
      const auto value = static_cast<uint32_t>(length);
      out[1] = 255;
      std::memcpy(out + 2, &value, 4);
      cursor_ += 6;
    }
  }

  void Pad(size_t alignment) {
    const size_t position = Position();
    const size_t padding = Aligned(position, alignment) - position;
    if (padding == 0) return;
    std::memset(Room(padding), 0, padding);
    cursor_ += padding;
  }

  template <typename Number>
  void Fixed(uint8_t type, Number value) {
    uint8_t* out = Room(1 + sizeof(Number));
    out[0] = type;
    std::memcpy(out + 1, &value, sizeof(Number));
    cursor_ += 1 + sizeof(Number);
  }

  void TooLong() {
    Byte(kNull);
    ReportTooLong();
  }

  template <typename Element>
  void TypedList(uint8_t type, const std::vector<Element>& list) {
    if (list.size() > kMaxLength) return TooLong();
    Header(type, list.size());
    if (sizeof(Element) > 1) Pad(sizeof(Element));
    Block(list.data(), list.size() * sizeof(Element));
  }

  void Write(const EncodableValue& value) {
    switch (value.index()) {
      case EncodableValue::kNull:
        return Byte(kNull);
      case EncodableValue::kBool:
        return Byte(std::get<bool>(value) ? kTrue : kFalse);
      case EncodableValue::kInt32:
        return Fixed(kInt32, std::get<int32_t>(value));
      case EncodableValue::kInt64:
        return Fixed(kInt64, std::get<int64_t>(value));
      case EncodableValue::kDouble:
        Byte(kFloat64);
        Pad(8);
        Block(&std::get<double>(value), sizeof(double));
        return;
      case EncodableValue::kString: {
        const auto& string = std::get<std::string>(value);
        if (string.size() > kMaxLength) return TooLong();
        Header(kString, string.size());
        return Block(string.data(), string.size());
      }
      case EncodableValue::kByteList:
        return TypedList(kUInt8List, std::get<std::vector<uint8_t>>(value));
      case EncodableValue::kInt32List:
        return TypedList(kInt32List, std::get<std::vector<int32_t>>(value));
      case EncodableValue::kInt64List:
        return TypedList(kInt64List, std::get<std::vector<int64_t>>(value));
      case EncodableValue::kDoubleList:
        return TypedList(kFloat64List, std::get<std::vector<double>>(value));
      case EncodableValue::kFloatList:
        return TypedList(kFloat32List, std::get<std::vector<float>>(value));
      case EncodableValue::kList: {
        const auto& list = std::get<EncodableList>(value);
        if (list.size() > kMaxLength) return TooLong();
        Header(kList, list.size());
        for (const EncodableValue& element : list) Write(element);
        return;
      }
      case EncodableValue::kMap: {
        const auto& map = std::get<EncodableMap>(value);
        if (map.size() > kMaxLength) return TooLong();
        Header(kMap, map.size());
        for (const auto& [key, entry] : map) {
          Write(key);
          Write(entry);
        }
        return;
      }
      default:
        Byte(kNull);
        ReportCustomValue();
        return;
    }
  }

  std::vector<uint8_t>& buffer_;
  size_t base_ = 0;          // the buffer's size before this value
  size_t blocks_bytes_ = 0;  // bytes of the blocks noted so far
  Scratch* scratch_ = nullptr;
  // Scratch bytes before the cursor are written; up to the limit is room.
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
};

// The decoder of the standard serializer over the library's own buffer
// reader: the bytes are read in place, values are built where they end up
// (list elements in the list, map values in their entry), and map entries
// that arrive in ascending key order are appended at the end. Values, failed
// reads, error lines, nesting limits and list reservations are those of the
// virtual operations, which this mirrors step for step; it also continues the
// depth and reservations of this thread's decode, if it runs inside one.
class BufferDecoder {
 public:
  explicit BufferDecoder(ByteBufferStreamReader* reader)
      : reader_(*reader),
        bytes_(reader->bytes_),
        size_(reader->size_),
        position_(reader->position_),
        failed_(reader->failed_),
        reserved_(g_reserved_elements) {}
  ~BufferDecoder() {
    reader_.position_ = position_;
    reader_.failed_ = failed_;
  }
  BufferDecoder(const BufferDecoder&) = delete;
  BufferDecoder& operator=(const BufferDecoder&) = delete;

  EncodableValue Decode() {
    EncodableValue value;
    Read(value, g_read_depth + 1);
    return value;
  }

  // The payload of a value of `type` that is neither a list nor a map.
  EncodableValue DecodePayload(uint8_t type) {
    EncodableValue value;
    ReadPayload(type, value, g_read_depth);
    return value;
  }

 private:
  size_t Remaining() const { return failed_ || position_ >= size_ ? 0 : size_ - position_; }

  void Fail() {
    if (!failed_) {
      failed_ = true;
      reader_.Fail();
    }
  }

  uint8_t ReadByte() {
    if (failed_ || position_ >= size_) {
      Fail();
      return 0;
    }
    return bytes_[position_++];
  }

  template <typename Number>
  Number ReadNumber() {
    Number value{};
    if (failed_ || sizeof(Number) > Remaining()) {
      Fail();
    } else {
      std::memcpy(&value, bytes_ + position_, sizeof(Number));
      position_ += sizeof(Number);
    }
    return value;
  }

  void SkipToAlignment(size_t alignment) {
    const size_t misalignment = position_ % alignment;
    if (misalignment != 0) position_ += alignment - misalignment;
  }

  size_t ReadLength() {
    const uint8_t first = ReadByte();
    if (first < 254) return first;
    if (first == 254) return ReadNumber<uint16_t>();
    return ReadNumber<uint32_t>();
  }

  void RefuseTooDeep() {
    if (!failed_) {
      ReportTooDeep();
      failed_ = true;
    }
  }

  // Strings, byte lists and typed lists, as ReadBlock makes them.
  template <typename Container>
  void ReadBlockInto(EncodableValue& out) {
    using Element = typename Container::value_type;
    const size_t count = ReadLength();
    if (sizeof(Element) > 1) SkipToAlignment(sizeof(Element));
    const size_t remaining = Remaining();
    if (!failed_ && count <= remaining / sizeof(Element)) {
      const uint8_t* from = bytes_ + position_;
      position_ += count * sizeof(Element);
      if (sizeof(Element) == 1 || reinterpret_cast<uintptr_t>(from) % alignof(Element) == 0) {
        const auto* first = reinterpret_cast<const Element*>(from);
        out.emplace<Container>(first, first + count);
      } else {
        // Only when the caller's buffer itself is misaligned.
        Container& block = out.emplace<Container>(count, Element{});
        std::memcpy(block.data(), from, count * sizeof(Element));
      }
    } else {
      // Zeros for what the rest could hold; the read fails, copying nothing.
      out.emplace<Container>(std::min(count, remaining / sizeof(Element)), Element{});
      Fail();
    }
  }

  void ReadList(EncodableValue& out, int level) {
    const size_t count = ReadLength();
    // As ListReservation: room for what the list announces, but no more than
    // the bytes left that no enclosing list has reserved.
    const size_t remaining = Remaining();
    size_t elements = std::min(count, remaining > reserved_ ? remaining - reserved_ : 0);
    reserved_ += elements;
    EncodableList& list = out.emplace<EncodableList>();
    list.reserve(elements < count ? elements + 1 : elements);
    for (size_t i = 0; i < count && !failed_; ++i) {
      if (elements > 0) {
        --elements;
        --reserved_;
      }
      Read(list.emplace_back(), level + 1);
    }
    reserved_ -= elements;
  }

  void ReadMap(EncodableValue& out, int level) {
    const size_t count = ReadLength();
    EncodableMap& map = out.emplace<EncodableMap>();
    for (size_t i = 0; i < count && !failed_; ++i) {
      EncodableValue key;
      Read(key, level + 1);
      // Keys in ascending order (as encoders write them) go to the end without
      // a search; the first occurrence of a key wins, later duplicates are
      // read and dropped.
      const size_t before = map.size();
      auto entry = map.emplace_hint(map.end(), std::piecewise_construct,
                                    std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
      if (map.size() != before) {
        Read(entry->second, level + 1);
      } else {
        EncodableValue dropped;
        Read(dropped, level + 1);
      }
    }
  }

  void Read(EncodableValue& out, int level) {
    // As ReadValue: lists and maps one level below the limit are refused,
    // anything else below the next.
    if (level > StandardCodecSerializer::kMaxDepth + 1) return RefuseTooDeep();
    const uint8_t type = ReadByte();
    if (level > StandardCodecSerializer::kMaxDepth && (type == kList || type == kMap)) {
      return RefuseTooDeep();
    }
    ReadPayload(type, out, level);
  }

  void ReadPayload(uint8_t type, EncodableValue& out, int level) {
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
        out.emplace<int32_t>(ReadNumber<int32_t>());
        return;
      case kInt64:
        out.emplace<int64_t>(ReadNumber<int64_t>());
        return;
      case kFloat64:
        SkipToAlignment(8);
        out.emplace<double>(ReadNumber<double>());
        return;
      case kLegacyString:
      case kString:
        return ReadBlockInto<std::string>(out);
      case kUInt8List:
        return ReadBlockInto<std::vector<uint8_t>>(out);
      case kInt32List:
        return ReadBlockInto<std::vector<int32_t>>(out);
      case kInt64List:
        return ReadBlockInto<std::vector<int64_t>>(out);
      case kFloat64List:
        return ReadBlockInto<std::vector<double>>(out);
      case kFloat32List:
        return ReadBlockInto<std::vector<float>>(out);
      case kList:
        return ReadList(out, level);
      case kMap:
        return ReadMap(out, level);
      default:
        ReportUnknownType(type);
        return;
    }
  }

  ByteBufferStreamReader& reader_;
  const uint8_t* const bytes_;
  const size_t size_;
  size_t position_;
  bool failed_;
  // This thread's reserved elements, as g_reserved_elements (which nothing
  // else touches while this runs).
  size_t reserved_;
};

}  // namespace internal

const StandardCodecSerializer& StandardCodecSerializer::Instance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer();
  return *instance;
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  // Extensions get the whole value written at once too when it has no
  // elements that they may write themselves.
  if (IsExactly<ByteBufferStreamWriter>(*stream) &&
      (IsPlainStandard(*this) ||
       (value.index() != EncodableValue::kList && value.index() != EncodableValue::kMap))) {
    internal::BufferEncoder(static_cast<ByteBufferStreamWriter*>(stream)).Encode(value);
    return;
  }
  if (!LengthFits(value)) {
    stream->WriteByte(kNull);
    ReportTooLong();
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
      ReportCustomValue();
      break;
  }
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  if (IsPlainStandard(*this) && IsExactly<ByteBufferStreamReader>(*stream)) {
    return internal::BufferDecoder(static_cast<ByteBufferStreamReader*>(stream)).Decode();
  }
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
  // Values without elements are read in place also for extensions.
  if (type != kList && type != kMap && IsExactly<ByteBufferStreamReader>(*stream)) {
    return internal::BufferDecoder(static_cast<ByteBufferStreamReader*>(stream))
        .DecodePayload(type);
  }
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
      ReportUnknownType(type);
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
