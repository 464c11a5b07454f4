/*
 * Tests ZLib in both framings. Gzip and GunzipInto wrap single calls, and ReferenceGunzip decodes
 * with zlib's own gzip reader to check the wrapper's output independently. The cases cover exact
 * header and trailer bytes, object reuse across levels and inputs, too-small destinations, damaged
 * or extended members, optional header fields, and the size limit of UncompressIntoNewBuffer.
 */
#include "app/heartbeat/zlib_wrapper.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Linear congruential generator keeping the top byte of each state, so output is fixed per seed:
// seed 0 first becomes 1013904223 (0x3C6EF35F), giving 0x3C.
Bytes PseudoRandomBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Compresses with a fresh gzip-mode object (or `zlib` if given).
Bytes Gzip(const Bytes& input, ZLib* zlib = nullptr) {
  // Only used when no object is passed, so a passed object keeps its own mode and level.
  ZLib local;
  if (zlib == nullptr) {
    local.SetGzipHeaderMode();
    zlib = &local;
  }
  // Room for incompressible input plus framing: 70000 input bytes get 70764 bytes of space.
  Bytes out(input.size() + input.size() / 100 + 64);
  size_t len = out.size();
  EXPECT_EQ(zlib->Compress(out.data(), &len, input.data(), input.size()), Z_OK);
  out.resize(len);
  return out;
}

// A fresh object per call keeps earlier failures from affecting the result; out is trimmed only on
// success.
int GunzipInto(const Bytes& gz, Bytes* out, size_t capacity) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  out->assign(capacity, 0);
  size_t len = capacity;
  const int err = zlib.Uncompress(out->data(), &len, gz.data(), gz.size());
  if (err == Z_OK) out->resize(len);
  return err;
}

// Decodes with zlib's own gzip reader, independent of the wrapper.
Bytes ReferenceGunzip(const Bytes& gz, size_t capacity) {
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and verify its trailer.
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 16 + MAX_WBITS), Z_OK);
  // One byte beyond the expected size, so surplus output appears as a mismatch instead of a buffer
  // error.
  Bytes out(capacity + 1);
  s.next_in = const_cast<Bytef*>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the gzip member";
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

// Only p[3] is widened, since shifting a byte into bit 31 of an int would overflow.
uint32_t ReadLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(ZLibTest, GzipFramingIsFixedHeaderDeflateAndTrailer) {
  const Bytes kHeader = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF};
  const Bytes inputs[] = {
      {},
      ToBytes("a"),
      ToBytes(std::string(100000, 'x')),
      PseudoRandomBytes(70000, 7),
  };
  for (int level : {Z_DEFAULT_COMPRESSION, 0, 9}) {
    for (const Bytes& input : inputs) {
      ZLib zlib;
      zlib.SetGzipHeaderMode();
      zlib.SetCompressionLevel(level);
      const Bytes gz = Gzip(input, &zlib);
      // 18 bytes is the header (10) plus the trailer (8), the least any member can have.
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(Bytes(gz.begin(), gz.begin() + 10), kHeader) << level;
      const uint8_t* trailer = gz.data() + gz.size() - 8;
      EXPECT_EQ(ReadLe32(trailer), crc32(0, input.data(), static_cast<uInt>(input.size())));
      EXPECT_EQ(ReadLe32(trailer + 4), input.size());
      EXPECT_EQ(ReferenceGunzip(gz, input.size()), input) << level;
    }
  }
}

TEST(ZLibTest, EmptyInputIsHeaderEndBlockAndZeroTrailer) {
  // The whole member for empty input is pinned byte for byte.
  const Bytes expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                          0xFF, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Gzip({}), expected);
}

TEST(ZLibTest, RoundTripReusesOneObject) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  // The level changes after each round, so rounds run at the default, then 0, then 4; the final
  // setting of 8 is never used.
  for (int round = 0; round < 3; ++round) {
    for (const Bytes& input : {ToBytes("hello, heartbeat"), PseudoRandomBytes(5000, round),
                               Bytes{}}) {
      const Bytes gz = Gzip(input, &zlib);
      Bytes out(input.size());
      size_t len = out.size();
      ASSERT_EQ(zlib.Uncompress(out.data(), &len, gz.data(), gz.size()), Z_OK);
      out.resize(len);
      EXPECT_EQ(out, input);
    }
    zlib.SetCompressionLevel(round * 4);
  }
}

// Without SetGzipHeaderMode, Gzip uses the object as given, so both calls use zlib framing.
TEST(ZLibTest, ZlibHeaderModeRoundTrips) {
  ZLib zlib;
  const Bytes input = ToBytes(std::string(3000, 'q') + "tail");
  const Bytes compressed = Gzip(input, &zlib);
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ(compressed[0], 0x78);
  Bytes out(input.size());
  size_t len = out.size();
  ASSERT_EQ(zlib.Uncompress(out.data(), &len, compressed.data(), compressed.size()), Z_OK);
  EXPECT_EQ(out, input);
}

TEST(ZLibTest, CompressReportsSmallDestination) {
  const Bytes input = PseudoRandomBytes(1000, 3);
  const size_t full = Gzip(input).size();
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  // No room past the header; no room for the data; no room for the trailer.
  for (size_t capacity : {size_t{0}, size_t{10}, size_t{11}, full / 2, full - 8, full - 1}) {
    // One spare byte keeps data() non-null even when the capacity is 0.
    Bytes out(capacity + 1);
    size_t len = capacity;
    EXPECT_EQ(zlib.Compress(out.data(), &len, input.data(), input.size()), Z_BUF_ERROR)
        << capacity;
  }
  // The object recovers for the next run.
  EXPECT_EQ(Gzip(input, &zlib), Gzip(input));
}

TEST(ZLibTest, UncompressRejectsDamagedMembers) {
  const Bytes input = ToBytes("The quick brown fox jumps over the lazy dog, twice: "
                              "the quick brown fox jumps over the lazy dog.");
  const Bytes gz = Gzip(input);
  struct Case {
    const char* name;
    Bytes data;
    int expected;
  };
  auto flipped = [&](size_t index) {
    Bytes d = gz;
    d[index] ^= 0x01;
    return d;
  };
  auto appended = [&](Bytes tail) {
    Bytes d = gz;
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  // Cut data with the header intact reaches inflate and fails as a truncated stream. Any bytes
  // past the 8-byte trailer, even a full second member, count as extra data.
  const Case cases[] = {
      {"crc byte", flipped(gz.size() - 8), Z_DATA_ERROR},
      {"last crc byte", flipped(gz.size() - 5), Z_DATA_ERROR},
      {"length byte", flipped(gz.size() - 4), Z_DATA_ERROR},
      {"first id byte", flipped(0), Z_DATA_ERROR},
      {"second id byte", flipped(1), Z_DATA_ERROR},
      {"method byte", flipped(2), Z_DATA_ERROR},
      {"trailer cut", Bytes(gz.begin(), gz.end() - 1), Z_DATA_ERROR},
      {"no trailer", Bytes(gz.begin(), gz.end() - 8), Z_DATA_ERROR},
      {"deflate data cut", Bytes(gz.begin(), gz.begin() + 14), Z_DATA_ERROR},
      {"header only", Bytes(gz.begin(), gz.begin() + 10), Z_DATA_ERROR},
      {"header cut", Bytes(gz.begin(), gz.begin() + 9), Z_DATA_ERROR},
      {"empty", Bytes{}, Z_DATA_ERROR},
      {"one extra byte", appended({0}), Z_DATA_ERROR},
      {"second member", appended(gz), Z_DATA_ERROR},
      {"bad block type", [&] { Bytes d = gz; d[10] |= 0x06; return d; }(), Z_DATA_ERROR},
  };
  for (const auto& c : cases) {
    Bytes out;
    // Ample capacity ensures any failure comes from the data, not the destination.
    EXPECT_EQ(GunzipInto(c.data, &out, input.size() + 100), c.expected) << c.name;
  }
  Bytes out;
  // One byte short of the output fills the buffer (Z_BUF_ERROR), while the exact size succeeds.
  EXPECT_EQ(GunzipInto(gz, &out, input.size() - 1), Z_BUF_ERROR);
  EXPECT_EQ(GunzipInto(gz, &out, input.size()), Z_OK);
  EXPECT_EQ(out, input);
}

TEST(ZLibTest, UncompressSkipsOptionalHeaderFields) {
  const Bytes input = ToBytes("optional fields");
  const Bytes gz = Gzip(input);
  const Bytes body(gz.begin() + 10, gz.end());
  struct Case {
    uint8_t flags;
    Bytes fields;
  };
  // Each case sets the flag bits and supplies matching field bytes after the fixed ten.
  const Case cases[] = {
      {0x04, {3, 0, 'a', 'b', 'c'}},                  // extra field
      {0x08, {'n', 'a', 'm', 'e', 0}},                // file name
      {0x10, {'h', 'i', 0}},                          // comment
      {0x02, {0xAB, 0xCD}},                           // header CRC (unchecked)
      {0x1E, {0, 0, 'n', 0, 0, 0x12, 0x34}},          // all of them
      {0xE0, {}},                                     // reserved bits ignored
  };
  for (const auto& c : cases) {
    // The time, extra-flags and system bytes are arbitrary to show they are skipped unchecked.
    Bytes member = {0x1F, 0x8B, 0x08, c.flags, 1, 2, 3, 4, 0, 3};
    member.insert(member.end(), c.fields.begin(), c.fields.end());
    member.insert(member.end(), body.begin(), body.end());
    Bytes out;
    ASSERT_EQ(GunzipInto(member, &out, input.size()), Z_OK) << int{c.flags};
    EXPECT_EQ(out, input);
    // A header whose fields run past the data is incomplete.
    Bytes cut(member.begin(), member.begin() + 10 + c.fields.size() / 2);
    if (!c.fields.empty()) {
      EXPECT_EQ(GunzipInto(cut, &out, 100), Z_DATA_ERROR) << int{c.flags};
    }
  }
}

TEST(ZLibTest, UncompressIntoNewBufferHonoursTheMaximum) {
  const Bytes input = ToBytes(std::string(500, 'z') + "end");
  const Bytes gz = Gzip(input);
  Bytes not_gzip = gz;
  // Changes the method byte, so ParseGzipHeader reports the header invalid.
  not_gzip[2] = 0x07;
  Bytes lying_size = gz;
  lying_size[gz.size() - 4] -= 1;  // one byte less than the real output
  struct Case {
    const char* name;
    Bytes data;
    size_t maximum;
    int expected;
  };
  const Case cases[] = {
      {"fits", gz, input.size(), Z_OK},
      {"fits with room", gz, 1 << 20, Z_OK},
      {"gzip over maximum", gz, input.size() - 1, Z_MEM_ERROR},
      {"not gzip over maximum", not_gzip, input.size() - 1, Z_DATA_ERROR},
      {"not gzip within maximum", not_gzip, input.size(), Z_DATA_ERROR},
      {"trailer claims less", lying_size, 1 << 20, Z_BUF_ERROR},
      {"four bytes", Bytes(gz.end() - 4, gz.end()), 1 << 20, Z_DATA_ERROR},
      {"empty", Bytes{}, 1 << 20, Z_DATA_ERROR},
  };
  for (const auto& c : cases) {
    ZLib zlib;
    zlib.SetGzipHeaderMode();
    // Starts non-null to show that failures reset the pointer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);
    size_t len = c.maximum;
    EXPECT_EQ(zlib.UncompressIntoNewBuffer(&buffer, &len, c.data.data(), c.data.size()),
              c.expected)
        << c.name;
    if (c.expected == Z_OK) {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(Bytes(buffer.get(), buffer.get() + len), input) << c.name;
    } else {
      EXPECT_EQ(buffer, nullptr) << c.name;
    }
  }
}

TEST(ZLibTest, UncompressIntoNewBufferNeedsGzipMode) {
  ZLib zlib;
  const Bytes gz = Gzip(ToBytes("abc"));
  std::unique_ptr<uint8_t[]> buffer;
  size_t len = 100;
  // Z_VERSION_ERROR is returned even though the data is valid gzip.
  EXPECT_EQ(zlib.UncompressIntoNewBuffer(&buffer, &len, gz.data(), gz.size()), Z_VERSION_ERROR);
}

}  // namespace
}  // namespace nimbus
