/*
 * Implements ZLib's whole-buffer compression and decompression over zlib streams that stay open
 * between calls. Compress and Uncompress each run a single Z_FINISH call. In gzip header mode the
 * streams run raw deflate (negative window bits from StreamWindowBits). Compress then writes the
 * fixed header itself and appends the CRC-32 and length trailer. Uncompress parses the header with
 * ParseGzipHeader, and UncompressChunkOrAll inflates the rest and checks the trailer.
 * PrepareDeflate and UncompressInit reuse an open stream by resetting it and rebuild it only when
 * the reset fails or, for deflate, the window bits changed. UncompressIntoNewBuffer sizes its
 * buffer from the trailer's length field and then calls Uncompress.
 */
#include "app/heartbeat/zlib_wrapper.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "app/log.h"

namespace nimbus {
namespace {

// Copied verbatim by Compress; its declared size is kGzipHeaderSize, so the memcpy of
// kGzipHeaderSize bytes copies the whole array.
constexpr uint8_t kGzipHeader[ZLib::kGzipHeaderSize] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF};

// Bits of the header's flag byte that ParseGzipHeader acts on; any other set bit is ignored, as
// the test with flags 0xE0 shows.
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;

// kIncomplete means the data ends before the header does, and kInvalid means a magic or method
// byte differs; both callers treat anything but kComplete as Z_DATA_ERROR.
enum class HeaderStatus { kComplete, kIncomplete, kInvalid };

// Parses the gzip member header at the start of `data`; on kComplete
// `*header_size` is its length. Only the flags that change the header's
// length are interpreted.
HeaderStatus ParseGzipHeader(const uint8_t* data, size_t size,
                             size_t* header_size) {
  static constexpr uint8_t kMagic[] = {0x1F, 0x8B, 0x08};
  // Bytes are checked in order, so the first mismatch decides: a lone 0x1F gives kIncomplete,
  // while 0x1F followed by 0x00 gives kInvalid.
  for (size_t i = 0; i < sizeof(kMagic); ++i) {
    if (i >= size) return HeaderStatus::kIncomplete;
    if (data[i] != kMagic[i]) return HeaderStatus::kInvalid;
  }
  size_t pos = sizeof(kMagic);
  if (pos >= size) return HeaderStatus::kIncomplete;
  const uint8_t flags = data[pos++];
  // Modification time, extra flags, operating system.
  if (size - pos < 6) return HeaderStatus::kIncomplete;
  // These six bytes are skipped without being checked.
  pos += 6;
  if (flags & kFlagExtra) {
    if (size - pos < 2) return HeaderStatus::kIncomplete;
    // The extra field's length is 16-bit little-endian, so the bytes 3, 0 give 3 and the field
    // then covers three more bytes.
    const size_t extra_len = data[pos] | (static_cast<size_t>(data[pos + 1]) << 8);
    pos += 2;
    // Every bound check is written as size - pos < n, and pos never passes size, so neither the
    // subtraction nor pos + n can wrap.
    if (size - pos < extra_len) return HeaderStatus::kIncomplete;
    pos += extra_len;
  }
  // Name and comment are zero-terminated and come in this order; pos moves one past each
  // terminator, and a missing terminator means the header is incomplete.
  for (uint8_t text_flag : {kFlagName, kFlagComment}) {
    if (!(flags & text_flag)) continue;
    const void* end = memchr(data + pos, 0, size - pos);
    if (end == nullptr) return HeaderStatus::kIncomplete;
    pos = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
  }
  // The header CRC is skipped, not verified.
  if (flags & kFlagHeaderCrc) {
    if (size - pos < 2) return HeaderStatus::kIncomplete;
    pos += 2;
  }
  *header_size = pos;
  return HeaderStatus::kComplete;
}

// Writes least significant byte first: 0x12345678 becomes 78 56 34 12.
void PutLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

// crc32 with Z_NULL returns the initial CRC value, so the result is the CRC-32 of the whole
// buffer.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a 32-bit length; feed larger buffers in pieces.
  while (size > 0) {
    // A buffer of UINT_MAX + 10 bytes is fed as one piece of UINT_MAX bytes, then one of 10.
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

// Hex text of the first bytes of `data`, for diagnostics.
std::string HexPrefix(const uint8_t* data, size_t size) {
  // Two digits per byte for at most 16 bytes, with "..." appended when more exist: {0xAB, 0x01}
  // gives "AB01".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr size_t kMaxBytes = 16;
  std::string text;
  for (size_t i = 0; i < size && i < kMaxBytes; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  if (size > kMaxBytes) text += "...";
  return text;
}

}  // namespace

// Zeroed so that zalloc, zfree and opaque are null when the init functions first see the streams,
// which selects zlib's default allocators.
ZLib::ZLib() {
  memset(&deflate_, 0, sizeof(deflate_));
  memset(&inflate_, 0, sizeof(inflate_));
}

ZLib::~ZLib() {
  EndDeflate();
  EndInflate();
}

// Streams are ended only on the first switch away from zlib framing; the next Compress or
// Uncompress reopens them with raw-deflate window bits. No setter clears either flag again.
void ZLib::SetGzipHeaderMode() {
  if (!no_header_mode_) {
    // The stream format changes: streams opened for zlib headers are useless.
    EndDeflate();
    EndInflate();
  }
  no_header_mode_ = true;
  gzip_header_mode_ = true;
}

// A negative value selects raw deflate in zlib: MAX_WBITS (15) becomes -15.
int ZLib::StreamWindowBits() const {
  return no_header_mode_ ? -window_bits_ : window_bits_;
}

void ZLib::EndDeflate() {
  if (deflate_open_) deflateEnd(&deflate_);
  deflate_open_ = false;
}

void ZLib::EndInflate() {
  if (inflate_open_) inflateEnd(&inflate_);
  inflate_open_ = false;
}

// A stream opened with the same window bits is reset, and deflateParams runs only if the level
// changed since it was opened. If either call fails, or the window bits differ, the stream is
// ended and opened anew. deflate_level_ and deflate_window_bits_ record what the open stream uses.
int ZLib::PrepareDeflate() {
  const int window_bits = StreamWindowBits();
  if (deflate_open_) {
    if (deflate_window_bits_ == window_bits) {
      int err = deflateReset(&deflate_);
      if (err == Z_OK && deflate_level_ != compression_level_) {
        err = deflateParams(&deflate_, compression_level_, strategy_);
        if (err == Z_OK) deflate_level_ = compression_level_;
      }
      if (err == Z_OK) return Z_OK;
    }
    EndDeflate();
  }
  // Clears allocator fields and any state left by a previous deflateEnd before deflateInit2 reads
  // them.
  memset(&deflate_, 0, sizeof(deflate_));
  const int err = deflateInit2(&deflate_, compression_level_, Z_DEFLATED,
                               window_bits, mem_level_, strategy_);
  if (err != Z_OK) return err;
  deflate_open_ = true;
  deflate_level_ = compression_level_;
  deflate_window_bits_ = window_bits;
  return Z_OK;
}

int ZLib::Compress(uint8_t* dest, size_t* dest_len, const uint8_t* source,
                   size_t source_len) {
  if (dest_len == nullptr || (dest == nullptr && *dest_len != 0) ||
      (source == nullptr && source_len != 0)) {
    return Z_STREAM_ERROR;
  }
  // The stream takes at most 4 GiB of input in one call.
  if (source_len > UINT_MAX) return Z_BUF_ERROR;
  int err = PrepareDeflate();
  if (err != Z_OK) return err;

  size_t header_size = 0;
  if (gzip_header_mode_) {
    // At least one byte must remain after the header for deflate output: capacities 0 through 10
    // fail here.
    if (*dest_len <= kGzipHeaderSize) return Z_BUF_ERROR;
    memcpy(dest, kGzipHeader, kGzipHeaderSize);
    header_size = kGzipHeaderSize;
  }
  // Output space beyond 4 GiB is clamped; a stream that needs it then fails as a full buffer.
  const uInt out_capacity =
      static_cast<uInt>(std::min<size_t>(*dest_len - header_size, UINT_MAX));
  // An empty destination still needs a valid pointer for zlib.
  uint8_t unused_byte;
  deflate_.next_in = const_cast<Bytef*>(source);
  deflate_.avail_in = static_cast<uInt>(source_len);
  // zlib rejects a null next_out even with avail_out 0, so an empty destination points at a local
  // byte that is never written.
  deflate_.next_out = out_capacity > 0 ? dest + header_size : &unused_byte;
  deflate_.avail_out = out_capacity;
  // With Z_FINISH and all input given, Z_STREAM_END is the only success; anything else means the
  // output ran out or an error occurred.
  err = deflate(&deflate_, Z_FINISH);
  const size_t produced = out_capacity - deflate_.avail_out;
  // Drops pointers into the caller's buffers so the kept stream holds none between calls.
  deflate_.next_in = nullptr;
  deflate_.next_out = nullptr;
  if (err != Z_STREAM_END) {
    // Output full (Z_OK or Z_BUF_ERROR under Z_FINISH) or a real error; the
    // half-written stream cannot be continued.
    EndDeflate();
    // Z_OK and Z_BUF_ERROR both mean the destination filled up, so callers see a single too-small
    // code.
    return err == Z_OK || err == Z_BUF_ERROR ? Z_BUF_ERROR : err;
  }

  size_t total = header_size + produced;
  if (gzip_header_mode_) {
    // total never exceeds *dest_len, so the subtraction cannot wrap; a capacity one byte short of
    // the full member fails here.
    if (*dest_len - total < kGzipTrailerSize) return Z_BUF_ERROR;
    PutLittleEndian32(Crc32(source, source_len), dest + total);
    // The length is taken modulo 2^32, which the earlier UINT_MAX check makes exact.
    PutLittleEndian32(static_cast<uint32_t>(source_len), dest + total + 4);
    total += kGzipTrailerSize;
  }
  *dest_len = total;
  return Z_OK;
}

// inflateReset2 can also change the window bits, so a reused stream follows a mode switch. A
// failed reset ends the stream and falls through to a fresh inflateInit2. source_len is used only
// in the warning.
int ZLib::UncompressInit(size_t source_len) {
  const int window_bits = StreamWindowBits();
  int err = Z_OK;
  if (inflate_open_) {
    err = inflateReset2(&inflate_, window_bits);
    if (err != Z_OK) EndInflate();
  }
  if (!inflate_open_) {
    memset(&inflate_, 0, sizeof(inflate_));
    err = inflateInit2(&inflate_, window_bits);
    inflate_open_ = err == Z_OK;
  }
  if (err != Z_OK) {
    LogWarning("ZLib: UncompressInit: Error: %d SourceLen: %d", err,
               static_cast<int>(source_len));
    return err;
  }
  return Z_OK;
}

// On entry source points just past any gzip header, and *dest_len is the capacity.
int ZLib::UncompressChunkOrAll(uint8_t* dest, size_t* dest_len,
                               const uint8_t* source, size_t source_len) {
  const uInt out_capacity =
      static_cast<uInt>(std::min<size_t>(*dest_len, UINT_MAX));
  // Input beyond 4 GiB cannot belong to a member this wrapper accepts; the
  // part zlib sees then ends with trailing data or a truncated stream.
  const uInt in_size =
      static_cast<uInt>(std::min<size_t>(source_len, UINT_MAX));
  uint8_t unused_byte;
  inflate_.next_in = const_cast<Bytef*>(source);
  inflate_.avail_in = in_size;
  inflate_.next_out = out_capacity > 0 ? dest : &unused_byte;
  inflate_.avail_out = out_capacity;
  int err = inflate(&inflate_, Z_FINISH);
  const size_t produced = out_capacity - inflate_.avail_out;
  // Counts every unconsumed byte, including any beyond the 4 GiB clamp: with source_len 30 and 22
  // bytes used by the stream, left_over is 8.
  const size_t left_over = source_len - (in_size - inflate_.avail_in);
  inflate_.next_in = nullptr;
  inflate_.next_out = nullptr;

  // This is reported as corrupt data, like any other stream this wrapper cannot finish.
  if (err == Z_NEED_DICT) err = Z_DATA_ERROR;  // no dictionary is ever set
  // Hard errors end the stream. Z_OK and Z_BUF_ERROR without stream end are split: a full output
  // buffer gives Z_BUF_ERROR, and input exhausted with room left gives Z_DATA_ERROR for a
  // truncated stream. The stream is left open and the next UncompressInit resets it.
  if (err != Z_STREAM_END) {
    if (err != Z_OK && err != Z_BUF_ERROR) {
      LogDebug("UncompressChunkOrAll: Error: %d avail_out: %d", err,
               static_cast<int>(inflate_.avail_out));
      EndInflate();
      return err;
    }
    // Out of room, or out of input before the stream ended.
    return inflate_.avail_out == 0 ? Z_BUF_ERROR : Z_DATA_ERROR;
  }

  // In zlib mode inflate checks the Adler-32 itself, so no byte may remain; in gzip mode up to the
  // 8 trailer bytes may.
  const size_t trailer_room = gzip_header_mode_ ? kGzipTrailerSize : 0;
  if (left_over > trailer_room) {
    const uint8_t* extra = source + (source_len - left_over);
    LogDebug("UncompressChunkOrAll: Received some extra data, bytes total: %d "
             "bytes: %s",
             static_cast<int>(left_over), HexPrefix(extra, left_over).c_str());
    EndInflate();
    return Z_DATA_ERROR;
  }
  // The trailer must be exactly 8 bytes, and both the CRC-32 and the length of the output must
  // match it; 7 leftover bytes or a changed length byte give Z_DATA_ERROR.
  if (gzip_header_mode_) {
    const uint8_t* trailer = source + (source_len - left_over);
    if (left_over != kGzipTrailerSize ||
        GetLittleEndian32(trailer) != Crc32(dest, produced) ||
        GetLittleEndian32(trailer + 4) != static_cast<uint32_t>(produced)) {
      return Z_DATA_ERROR;
    }
  }
  *dest_len = produced;
  return Z_OK;
}

int ZLib::Uncompress(uint8_t* dest, size_t* dest_len, const uint8_t* source,
                     size_t source_len) {
  if (dest_len == nullptr || (dest == nullptr && *dest_len != 0) ||
      (source == nullptr && source_len != 0)) {
    return Z_STREAM_ERROR;
  }
  size_t header_size = 0;
  // In gzip mode inflate runs raw, so the wrapper parses and skips the header itself and hands
  // zlib only what follows it.
  if (gzip_header_mode_ &&
      ParseGzipHeader(source, source_len, &header_size) !=
          HeaderStatus::kComplete) {
    return Z_DATA_ERROR;
  }
  const int err = UncompressInit(source_len);
  if (err != Z_OK) return err;
  return UncompressChunkOrAll(dest, dest_len, source + header_size,
                              source_len - header_size);
}

int ZLib::UncompressIntoNewBuffer(std::unique_ptr<uint8_t[]>* dest,
                                  size_t* dest_len, const uint8_t* source,
                                  size_t source_len) {
  // This is checked before the arguments, so zlib-header mode always gets Z_VERSION_ERROR.
  if (!gzip_header_mode_) return Z_VERSION_ERROR;
  if (dest == nullptr || dest_len == nullptr ||
      (source == nullptr && source_len != 0)) {
    return Z_STREAM_ERROR;
  }
  // Cleared first so that every failure path leaves *dest null.
  dest->reset();
  // The last four bytes are taken as the trailer's length field. With four bytes or fewer this is
  // 0; the later header parse then fails.
  const size_t expected =
      source_len > 4 ? GetLittleEndian32(source + source_len - 4) : 0;
  // Over the maximum, the header is still parsed to tell non-gzip input (Z_DATA_ERROR) from a gzip
  // member that is too large (Z_MEM_ERROR). Nothing is allocated on either path.
  if (expected > *dest_len) {
    size_t header_size = 0;
    if (ParseGzipHeader(source, source_len, &header_size) !=
        HeaderStatus::kComplete) {
      LogDebug("Attempted to un-gzip data that is not gzipped.");
      return Z_DATA_ERROR;
    }
    LogDebug("Uncompressed size %d exceeds maximum expected size %d",
             static_cast<int>(expected), static_cast<int>(*dest_len));
    return Z_MEM_ERROR;
  }
  *dest_len = expected;
  // The nothrow form makes allocation failure a null pointer, reported as Z_MEM_ERROR instead of
  // an exception.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[expected]);
  if (!buffer) return Z_MEM_ERROR;
  // The capacity is exactly the claimed length. If the trailer understates the output, inflate
  // fills the buffer and Uncompress returns Z_BUF_ERROR.
  const int err = Uncompress(buffer.get(), dest_len, source, source_len);
  if (err != Z_OK) return err;
  *dest = std::move(buffer);
  return Z_OK;
}

}  // namespace nimbus
