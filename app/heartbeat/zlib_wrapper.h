// ZLib: whole-buffer compression and decompression over the zlib library.
//
// By default the data is a zlib stream (zlib header and Adler-32 trailer).
// In gzip header mode (SetGzipHeaderMode) the data is one gzip member: a fixed
// 10-byte header (1F 8B 08 00, no time, extra flags 02, system FF), raw
// deflate data, and a trailer of the CRC-32 and the length modulo 2^32 of the
// uncompressed bytes, both little-endian. The wrapper writes and checks the
// header and trailer itself.
//
// Every call is one complete run: Compress compresses all of its source,
// Uncompress decompresses exactly one member and verifies it. The deflate and
// inflate streams are created on first use and reset, not rebuilt, for later
// runs while the settings stay the same.
//
// Results are zlib's codes: Z_OK (0), Z_DATA_ERROR (-3) for malformed or
// corrupted input, Z_MEM_ERROR (-4), Z_BUF_ERROR (-5) when the destination
// is too small, Z_VERSION_ERROR (-6) for a call the mode does not support, or
// any other code zlib returned. Messages go to the log; they never stop an
// operation by themselves.
//
// Not thread-safe: one object must be used by one thread at a time.
#ifndef APP_HEARTBEAT_ZLIB_WRAPPER_H_
#define APP_HEARTBEAT_ZLIB_WRAPPER_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nimbus {

class ZLib {
 public:
  // Size of the gzip header Compress writes.
  static constexpr size_t kGzipHeaderSize = 10;
  // Size of the gzip trailer (CRC-32 and length).
  static constexpr size_t kGzipTrailerSize = 8;

  ZLib();
  ~ZLib();
  ZLib(const ZLib&) = delete;
  ZLib& operator=(const ZLib&) = delete;

  // Raw deflate inside a gzip header and trailer from now on.
  void SetGzipHeaderMode();
  // zlib's level, -1 (default) or 0..9. The header does not depend on it.
  void SetCompressionLevel(int level) { compression_level_ = level; }

  // Compresses `source` into `dest`, whose capacity is `*dest_len`; on
  // success `*dest_len` is the number of bytes written.
  int Compress(uint8_t* dest, size_t* dest_len, const uint8_t* source,
               size_t source_len);

  // Decompresses one whole member from `source` into `dest`, whose capacity
  // is `*dest_len`, and checks its trailer; on success `*dest_len` is the
  // number of bytes produced. Data after the member is an error.
  int Uncompress(uint8_t* dest, size_t* dest_len, const uint8_t* source,
                 size_t source_len);

  // Gzip header mode only: decompresses into a new buffer sized by the length
  // stored in the trailer. `*dest_len` is the largest size the caller accepts
  // on input, the produced size on output. Never allocates more than that
  // maximum; on failure `*dest` is null.
  int UncompressIntoNewBuffer(std::unique_ptr<uint8_t[]>* dest,
                              size_t* dest_len, const uint8_t* source,
                              size_t source_len);

 private:
  // Makes deflate_ ready for a new run with the current settings.
  int PrepareDeflate();
  // Makes inflate_ ready for a new run with the current settings.
  int UncompressInit(size_t source_len);
  // Inflates the data behind the header and checks what follows the stream.
  int UncompressChunkOrAll(uint8_t* dest, size_t* dest_len,
                           const uint8_t* source, size_t source_len);
  // zlib's window bits: negative for a raw stream.
  int StreamWindowBits() const;
  void EndDeflate();
  void EndInflate();

  // Settings.
  int compression_level_ = Z_DEFAULT_COMPRESSION;
  int window_bits_ = MAX_WBITS;
  int mem_level_ = 8;
  int strategy_ = Z_DEFAULT_STRATEGY;
  bool no_header_mode_ = false;
  bool gzip_header_mode_ = false;

  // Streams, with the settings each was opened with.
  z_stream deflate_;
  bool deflate_open_ = false;
  int deflate_level_ = 0;
  int deflate_window_bits_ = 0;
  z_stream inflate_;
  bool inflate_open_ = false;
};

}  // namespace nimbus

#endif  // APP_HEARTBEAT_ZLIB_WRAPPER_H_
