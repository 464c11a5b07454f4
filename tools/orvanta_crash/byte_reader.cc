/*
 * Implements the out-of-line parts of the byte readers: taking a bounded part of a view, the
 * reader's sticky Skip, and UTF-16LE to UTF-8 conversion.
 */
#include "tools/orvanta_crash/byte_reader.h"

namespace orvanta_crash {

bool ByteView::Sub(uint64_t offset, uint64_t length, ByteView* part) const {
  if (!Contains(offset, length)) return false;
  *part = ByteView(data_ + offset, static_cast<size_t>(length));
  return true;
}

void LeReader::Skip(uint64_t length) {
  if (ok_ && bytes_.Contains(offset_, length)) {
    offset_ += length;
  } else {
    // A skip past the end marks the reader as failed and leaves the offset where it was.
    ok_ = false;
  }
}

namespace {

void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::string Utf16LeToUtf8(ByteView text) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  // A trailing odd byte is not a whole code unit and is dropped.
  const size_t units = text.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit = 0;
    text.Read(2 * i, &unit);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      uint16_t low = 0;
      text.Read(2 * (i + 1), &low);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // which is written as four UTF-8 bytes.
        AppendUtf8(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    // A high surrogate without a low one after it, or a lone low surrogate, becomes U+FFFD.
    AppendUtf8(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit, &out);
  }
  return out;
}

}  // namespace orvanta_crash
