// Bounds-checked little-endian reads over bytes owned by someone else.
//
// ByteView is a pointer and a length; it never owns what it points at, so
// it must not outlive the buffer it was made from. Every read names an
// offset and a size and fails (false, or a sticky failure for LeReader)
// when the range does not lie wholly inside the view; sizes and offsets
// from a file are 64-bit here so that no sum of two of them can wrap.
#ifndef TOOLS_ORVANTA_CRASH_BYTE_READER_H_
#define TOOLS_ORVANTA_CRASH_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta_crash {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteView(const std::vector<uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when [offset, offset + length) lies inside the view.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // The part [offset, offset + length), or false when it is not all inside.
  bool Sub(uint64_t offset, uint64_t length, ByteView* part) const;
  // An unsigned little-endian integer of sizeof(T) bytes at `offset`.
  template <typename T>
  bool Read(uint64_t offset, T* value) const;

  std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(data_, data_ + size_); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Reads fields one after another from a starting offset. The first read
// that does not fit makes ok() false for good, and it and every later read
// yield zero, so a record is read field by field and checked once.
class LeReader {
 public:
  LeReader(ByteView bytes, uint64_t offset) : bytes_(bytes), offset_(offset) {}

  uint8_t U8() { return Next<uint8_t>(); }
  uint16_t U16() { return Next<uint16_t>(); }
  uint32_t U32() { return Next<uint32_t>(); }
  uint64_t U64() { return Next<uint64_t>(); }
  void Skip(uint64_t length);

  bool ok() const { return ok_; }
  uint64_t offset() const { return offset_; }

 private:
  template <typename T>
  T Next();

  ByteView bytes_;
  uint64_t offset_;
  bool ok_ = true;
};

template <typename T>
bool ByteView::Read(uint64_t offset, T* value) const {
  static_assert(sizeof(T) <= 8 && T(-1) > T(0), "unsigned integers only");
  if (!Contains(offset, sizeof(T))) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{data_[offset + i]} << (8 * i);
  *value = static_cast<T>(v);
  return true;
}

template <typename T>
T LeReader::Next() {
  T value = 0;
  if (ok_ && bytes_.Read(offset_, &value)) {
    offset_ += sizeof(T);
    return value;
  }
  ok_ = false;
  return 0;
}

// UTF-16LE text (as Windows stores names) as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string Utf16LeToUtf8(ByteView text);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_BYTE_READER_H_
