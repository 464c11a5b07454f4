#include "client_wrapper/standard_codec_serializer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <typeinfo>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/standard_codec_format.h"

namespace lattice {
namespace internal {

void ReportTooLong() {
  std::cerr << "Value too long for StandardCodecSerializer::WriteValue; written as null."
            << std::endl;
}

void ReportCustomValue() {
  std::cerr << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            << "Custom types require codec extensions." << std::endl;
}

void ReportTooDeep() {
  std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValue" << std::endl;
}

void ReportUnknownType(uint8_t type) {
  std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
            << static_cast<int>(type) << std::endl;
}

namespace {

// Whether an object is exactly of type T, not of a class derived from it. The
// type_info objects are compared by address: comparing names costs a strcmp
// per nested value in extension serializers. A type whose type_info exists
// twice (a copy of this library in another module) only misses the fast path.
template <typename T, typename Object>
bool IsExactly(const Object& object) {
  return &typeid(object) == &typeid(T);
}

bool HasElements(const EncodableValue& value) {
  return value.index() == EncodableValue::kList || value.index() == EncodableValue::kMap;
}

size_t Aligned(size_t position, size_t alignment) {
  return (position + alignment - 1) / alignment * alignment;
}

// The stream path: the virtual stream operations, and nested values through
// the serializer's virtual WriteValue / ReadValue, where extensions see them.
class StreamSink {
 public:
  StreamSink(const StandardCodecSerializer& serializer, ByteStreamWriter& stream)
      : serializer_(serializer), stream_(stream) {}

  void Byte(uint8_t byte) { stream_.WriteByte(byte); }
  void Bytes(const void* data, size_t length) {
    stream_.WriteBytes(static_cast<const uint8_t*>(data), length);
  }
  void Pad(size_t alignment) { stream_.PadToAlignment(static_cast<uint8_t>(alignment)); }
  void Element(const EncodableValue& value) { serializer_.WriteValue(value, &stream_); }
  void Report(void (*line)()) { line(); }

 private:
  const StandardCodecSerializer& serializer_;
  ByteStreamWriter& stream_;
};

class StreamSource {
 public:
  StreamSource(const StandardCodecSerializer& serializer, ByteStreamReader& stream,
               DecodeProgress& progress)
      : serializer_(serializer), stream_(stream), progress_(progress) {}

  uint8_t Byte() { return stream_.ReadByte(); }
  template <typename Number>
  Number Read() {
    Number value{};
    stream_.ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(Number));
    return value;
  }
  void Align(size_t alignment) { stream_.SkipToAlignment(static_cast<uint8_t>(alignment)); }
  size_t Remaining() const { return stream_.BytesRemaining(); }
  bool Failed() const { return stream_.Failed(); }
  void Abandon() { stream_.Abandon(); }
  template <typename Container>
  void ReadBlock(EncodableValue& out, size_t elements, size_t count) {
    using Element = typename Container::value_type;
    Container& block = out.emplace<Container>(elements, Element{});
    stream_.ReadBytes(reinterpret_cast<uint8_t*>(block.data()), count * sizeof(Element));
  }
  DecodeProgress& progress() { return progress_; }
  void Element(EncodableValue& out) { out = serializer_.ReadValue(&stream_); }
  void AppendElement(EncodableList& list) { list.push_back(serializer_.ReadValue(&stream_)); }

 private:
  const StandardCodecSerializer& serializer_;
  ByteStreamReader& stream_;
  DecodeProgress& progress_;
};

}  // namespace

// Memory the direct encoder writes a large message's small parts to, and its
// notes of where the large blocks go.
struct EncodeScratch {
  struct Block {
    size_t at;  // offset in `bytes` the block follows
    const uint8_t* data;
    size_t length;
  };
  std::vector<uint8_t> bytes;  // its size is all room; the encoder's cursor counts
  std::vector<Block> blocks;

  size_t footprint() const { return bytes.capacity() + blocks.capacity() * sizeof(Block); }
};

namespace {

// One spare scratch for the whole process: growing fresh memory for every
// large message costs more than the walk (page faults), so the last scratch
// is kept for the next encode, unless it grew past kKeptScratch. It is taken
// whole: an encode nested in another on the same thread, or running at the
// same time on another, finds the slot empty and uses a scratch of its own.
// A plain atomic pointer, never destroyed, so encoding works during static
// destruction too.
constexpr size_t kKeptScratch = size_t{4} << 20;
std::atomic<EncodeScratch*> g_spare_scratch{nullptr};

EncodeScratch* TakeScratch() {
  EncodeScratch* scratch = g_spare_scratch.exchange(nullptr, std::memory_order_acquire);
  return scratch != nullptr ? scratch : new EncodeScratch();
}

void GiveBackScratch(EncodeScratch* scratch) {
  if (scratch->footprint() > kKeptScratch) {
    delete scratch;
    return;
  }
  scratch->blocks.clear();
  delete g_spare_scratch.exchange(scratch, std::memory_order_acq_rel);
}

}  // namespace

// The direct path of the standard serializer over the library's own buffer
// writer. One walk over the value writes its small parts to a chunk on this
// call's stack, or, once they outgrow it, to a scratch (see above), and notes
// where the large blocks (long strings and typed lists) go without copying
// them; then the message gets one allocation of its exact size, filled from
// the small parts and the blocks. (Walking the value twice, to size it and
// then to write it, costs about twice as much: the walk dominates.)
class BufferSink {
 public:
  explicit BufferSink(ByteBufferStreamWriter& writer)
      : buffer_(*writer.buffer_), base_(buffer_.size()) {}
  ~BufferSink() {
    if (scratch_ != nullptr) GiveBackScratch(scratch_);
  }
  BufferSink(const BufferSink&) = delete;
  BufferSink& operator=(const BufferSink&) = delete;

  void Encode(const EncodableValue& value) {
    WriteValueTo(*this, value);
    const size_t written = static_cast<size_t>(cursor_ - begin_);
    const size_t end = base_ + blocks_bytes_ + written;
    if (end > buffer_.capacity()) {
      // Exact for a fresh buffer; a buffer that many values are appended to
      // still grows geometrically.
      buffer_.reserve(std::max(end, std::min(2 * buffer_.capacity(), buffer_.max_size())));
    }
    size_t copied = 0;
    if (scratch_ != nullptr) {
      for (const EncodeScratch::Block& block : scratch_->blocks) {
        buffer_.insert(buffer_.end(), begin_ + copied, begin_ + block.at);
        buffer_.insert(buffer_.end(), block.data, block.data + block.length);
        copied = block.at;
      }
    }
    buffer_.insert(buffer_.end(), begin_ + copied, begin_ + written);
  }

  void Byte(uint8_t byte) {
    if (cursor_ == limit_) Grow(1);
    *cursor_++ = byte;
  }

  void Bytes(const void* data, size_t length) {
    if (length >= kBulk) return Note(static_cast<const uint8_t*>(data), length);
    if (static_cast<size_t>(limit_ - cursor_) < length) Grow(length);
    if (length != 0) std::memcpy(cursor_, data, length);
    cursor_ += length;
  }

  void Pad(size_t alignment) {
    const size_t position = base_ + blocks_bytes_ + static_cast<size_t>(cursor_ - begin_);
    const size_t padding = Aligned(position, alignment) - position;
    if (padding == 0) return;
    if (static_cast<size_t>(limit_ - cursor_) < padding) Grow(padding);
    std::memset(cursor_, 0, padding);
    cursor_ += padding;
  }

  void Element(const EncodableValue& value) { WriteValueTo(*this, value); }
  void Report(void (*line)()) { line(); }

 private:
  // Blocks of at least kBulk bytes are noted, not copied.
  static constexpr size_t kBulk = 256;
  static constexpr size_t kStackChunk = 4096;

  void Note(const uint8_t* data, size_t length) {
    if (scratch_ == nullptr) scratch_ = TakeScratch();
    scratch_->blocks.push_back({static_cast<size_t>(cursor_ - begin_), data, length});
    blocks_bytes_ += length;
  }

  // Room for `length` more small bytes: the scratch, grown.
  void Grow(size_t length) {
    if (scratch_ == nullptr) scratch_ = TakeScratch();
    std::vector<uint8_t>& bytes = scratch_->bytes;
    const size_t used = static_cast<size_t>(cursor_ - begin_);
    const bool on_stack = begin_ == stack_;
    const size_t needed = std::max(used + length, 2 * static_cast<size_t>(limit_ - begin_));
    if (bytes.size() < needed) bytes.resize(std::max(needed, 2 * bytes.size()));
    if (on_stack) std::memcpy(bytes.data(), stack_, used);
    begin_ = bytes.data();
    cursor_ = begin_ + used;
    limit_ = begin_ + bytes.size();
  }

  std::vector<uint8_t>& buffer_;
  const size_t base_;          // the buffer's size before this value
  size_t blocks_bytes_ = 0;    // bytes of the blocks noted so far
  EncodeScratch* scratch_ = nullptr;  // owned while this lives
  // The small bytes: written from begin_ to cursor_, room up to limit_; on
  // the stack until they outgrow it, then in the scratch.
  uint8_t stack_[kStackChunk];
  uint8_t* begin_ = stack_;
  uint8_t* cursor_ = stack_;
  uint8_t* limit_ = stack_ + kStackChunk;
};

// The direct path of the standard serializer over the library's own buffer
// reader: the bytes are read in place, values are built where they end up
// (list elements in the list, map values in their entry), and typed lists
// and strings are made from the bytes at once instead of zero-filled first.
// Reads have the reader's semantics, which this mirrors, and the reader's
// state is written back when this is done.
class BufferSource {
 public:
  BufferSource(ByteBufferStreamReader& reader, DecodeProgress& progress)
      : reader_(reader),
        bytes_(reader.bytes_),
        size_(reader.size_),
        position_(reader.position_),
        failed_(reader.failed_),
        progress_(progress) {}
  ~BufferSource() {
    reader_.position_ = position_;
    reader_.failed_ = failed_;
  }
  BufferSource(const BufferSource&) = delete;
  BufferSource& operator=(const BufferSource&) = delete;

  uint8_t Byte() {
    if (failed_ || position_ >= size_) {
      Fail();
      return 0;
    }
    return bytes_[position_++];
  }

  template <typename Number>
  Number Read() {
    Number value{};
    if (sizeof(Number) > Remaining()) {
      Fail();
    } else {
      std::memcpy(&value, bytes_ + position_, sizeof(Number));
      position_ += sizeof(Number);
    }
    return value;
  }

  void Align(size_t alignment) {
    const size_t misalignment = position_ % alignment;
    if (misalignment != 0) position_ += alignment - misalignment;
  }

  size_t Remaining() const { return failed_ || position_ >= size_ ? 0 : size_ - position_; }
  bool Failed() const { return failed_; }
  void Abandon() { failed_ = true; }

  template <typename Container>
  void ReadBlock(EncodableValue& out, size_t elements, size_t count) {
    using Element = typename Container::value_type;
    if (count == 0 && !failed_) {
      out.emplace<Container>();
      return;
    }
    if (failed_ || elements < count) {
      out.emplace<Container>(elements, Element{});
      return Fail();
    }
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
  }

  DecodeProgress& progress() { return progress_; }
  // Only the standard serializer reads nested values here, so that no
  // extension's operation is bypassed.
  void Element(EncodableValue& out) { ReadValueFrom(*this, out); }
  void AppendElement(EncodableList& list) { ReadValueFrom(*this, list.emplace_back()); }

 private:
  void Fail() {
    if (!failed_) {
      failed_ = true;
      reader_.Fail();
    }
  }

  ByteBufferStreamReader& reader_;
  const uint8_t* const bytes_;
  const size_t size_;
  size_t position_;
  bool failed_;
  DecodeProgress& progress_;
};

}  // namespace internal

namespace {

// Whether every value of a message is this library's business: the serializer
// is the standard one itself, not an extension that may override WriteValue or
// ReadValueOfType for any value at any depth.
bool IsPlainStandard(const StandardCodecSerializer& serializer) {
  return internal::IsExactly<StandardCodecSerializer>(serializer);
}

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::Instance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer();
  return *instance;
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  // Extensions get the whole value written at once too when it has no
  // elements that they may write themselves.
  if (internal::IsExactly<ByteBufferStreamWriter>(*stream) &&
      (IsPlainStandard(*this) || !internal::HasElements(value))) {
    internal::BufferSink(static_cast<ByteBufferStreamWriter&>(*stream)).Encode(value);
    return;
  }
  internal::StreamSink sink(*this, *stream);
  internal::WriteValueTo(sink, value);
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  if (IsPlainStandard(*this) && internal::IsExactly<ByteBufferStreamReader>(*stream)) {
    EncodableValue value;
    internal::BufferSource source(static_cast<ByteBufferStreamReader&>(*stream),
                                  stream->progress_);
    internal::ReadValueFrom(source, value);
    return value;
  }
  // As ReadValueFrom, with the payload read by the virtual ReadValueOfType.
  internal::StreamSource source(*this, *stream, stream->progress_);
  internal::DepthScope depth(stream->progress_.depth);
  uint8_t type;
  if (!internal::ReadTypeAtLevel(source, depth.level(), type)) return EncodableValue();
  return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  EncodableValue value;
  // Values without elements are read in place also for extensions.
  if (type != internal::kList && type != internal::kMap &&
      internal::IsExactly<ByteBufferStreamReader>(*stream)) {
    internal::BufferSource source(static_cast<ByteBufferStreamReader&>(*stream),
                                  stream->progress_);
    internal::ReadPayloadFrom(source, type, value);
  } else {
    internal::StreamSource source(*this, *stream, stream->progress_);
    internal::ReadPayloadFrom(source, type, value);
  }
  return value;
}

size_t StandardCodecSerializer::ReadLength(ByteStreamReader* stream) const {
  internal::StreamSource source(*this, *stream, stream->progress_);
  return internal::ReadLengthFrom(source);
}

void StandardCodecSerializer::WriteLength(size_t length, ByteStreamWriter* stream) const {
  internal::StreamSink sink(*this, *stream);
  internal::WriteLengthTo(sink, length);
}

}  // namespace lattice
