#include "client_wrapper/standard_codec_serializer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/forwarding_streams_testing.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/line_forwarder_testing.h"
#include "client_wrapper/standard_message_codec.h"

namespace lattice {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::ForwardedErrors;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

Bytes Encode(const EncodableValue& value,
             const StandardCodecSerializer& serializer = StandardCodecSerializer::Instance()) {
  Bytes bytes;
  ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

EncodableValue Decode(const Bytes& bytes,
                      const StandardCodecSerializer& serializer = StandardCodecSerializer::Instance()) {
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  return serializer.ReadValue(&reader);
}

struct DecodeResult {
  EncodableValue value;
  std::string error_output;
};

DecodeResult DecodeCapturingErrors(const Bytes& bytes) {
  testing::internal::CaptureStderr();
  EncodableValue value = Decode(bytes);
  return {std::move(value), testing::internal::GetCapturedStderr()};
}

EncodableValue I32(int32_t v) { return EncodableValue(v); }

struct WireCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Every case is checked in both directions: the value encodes to exactly these
// bytes, and these bytes decode to the value without an error line.
TEST(StandardCodecSerializerTest, WireVectors) {
  const std::string s253(253, 'x'), s254(254, 'x'), s65535(65535, 'x'), s65536(65536, 'x');
  const Bytes x253(253, 'x'), x254(254, 'x'), x65535(65535, 'x'), x65536(65536, 'x');
  const std::vector<WireCase> cases = {
      {"null", EncodableValue(), {0x00}},
      {"true", EncodableValue(true), {0x01}},
      {"false", EncodableValue(false), {0x02}},
      {"int32", I32(5), {0x03, 0x05, 0x00, 0x00, 0x00}},
      {"negative int32", I32(-2), {0x03, 0xfe, 0xff, 0xff, 0xff}},
      {"int64", EncodableValue(int64_t{5}), {0x04, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"int64 high bits", EncodableValue(int64_t{0x0102030405060708}),
       {0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"double aligned to 8 from the message start", EncodableValue(1.5),
       {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"string", EncodableValue("abc"), {0x07, 0x03, 0x61, 0x62, 0x63}},
      {"empty string", EncodableValue(""), {0x07, 0x00}},
      {"length 253", EncodableValue(s253), Concat({{0x07, 0xfd}, x253})},
      {"length 254", EncodableValue(s254), Concat({{0x07, 0xfe, 0xfe, 0x00}, x254})},
      {"length 65535", EncodableValue(s65535), Concat({{0x07, 0xfe, 0xff, 0xff}, x65535})},
      {"length 65536", EncodableValue(s65536),
       Concat({{0x07, 0xff, 0x00, 0x00, 0x01, 0x00}, x65536})},
      {"byte list, never padded", EncodableValue(Bytes{1, 2}), {0x08, 0x02, 0x01, 0x02}},
      {"int32 list", EncodableValue(std::vector<int32_t>{1}),
       {0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"empty int32 list is padded like the reader expects",
       EncodableValue(std::vector<int32_t>{}), {0x09, 0x00, 0x00, 0x00}},
      {"value after an empty typed list",
       EncodableValue(EncodableList{EncodableValue(std::vector<int64_t>{}), EncodableValue(false)}),
       {0x0c, 0x02, 0x0a, 0x00, 0, 0, 0, 0, 0x02}},
      {"int64 list", EncodableValue(std::vector<int64_t>{-1}),
       {0x0a, 0x01, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"double list", EncodableValue(std::vector<double>{1.5}),
       {0x0b, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"float list", EncodableValue(std::vector<float>{1.5f, -2.0f}),
       {0x0e, 0x02, 0, 0, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0xc0}},
      {"list", EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)}),
       {0x0c, 0x02, 0x00, 0x01}},
      {"padding inside a list counts from the message start",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(1.5)}),
       {0x0c, 0x02, 0x01, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"map in key order: int32 sorts before string",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(false)},
                                   {I32(2), EncodableValue()}}),
       {0x0d, 0x02, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x61, 0x02}},
      {"nested", EncodableValue(EncodableList{EncodableValue(EncodableList{}),
                                              EncodableValue(EncodableMap{})}),
       {0x0c, 0x02, 0x0c, 0x00, 0x0d, 0x00}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.bytes);
    DecodeResult decoded = DecodeCapturingErrors(c.bytes);
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.error_output, "");
  }
}

TEST(StandardCodecSerializerTest, LengthField) {
  const std::vector<std::pair<size_t, Bytes>> cases = {
      {0, {0x00}},
      {253, {0xfd}},
      {254, {0xfe, 0xfe, 0x00}},
      {65535, {0xfe, 0xff, 0xff}},
      {65536, {0xff, 0x00, 0x00, 0x01, 0x00}},
      {0xffffffff, {0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  const StandardCodecSerializer& serializer = StandardCodecSerializer::Instance();
  for (const auto& [length, bytes] : cases) {
    Bytes written;
    ByteBufferStreamWriter writer(&written);
    serializer.WriteLength(length, &writer);
    EXPECT_EQ(written, bytes) << length;
    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(serializer.ReadLength(&reader), length);
    EXPECT_EQ(reader.position(), bytes.size());
  }
}

// The legacy string type 5 reads like 7; a short 16-bit length still reads;
// an unpadded empty typed list at the end of a message reads cleanly.
TEST(StandardCodecSerializerTest, ReadsFormsItNeverWrites) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decode({0x05, 0x02, 0x68, 0x69}), EncodableValue("hi"));
  EXPECT_EQ(Decode({0x07, 0xfe, 0x02, 0x00, 0x68, 0x69}), EncodableValue("hi"));
  EXPECT_EQ(Decode({0x09, 0x00}), EncodableValue(std::vector<int32_t>{}));
  EXPECT_EQ(Decode({0x0b, 0x00}), EncodableValue(std::vector<double>{}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct DamagedCase {
  const char* name;
  Bytes bytes;
  EncodableValue value;
  std::string errors;
};

const char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader\n";

TEST(StandardCodecSerializerTest, DamagedMessagesDecodeToWhatWasRead) {
  const std::string unknown = "Unknown type in StandardCodecSerializer::ReadValueOfType: ";
  const EncodableValue null;
  const std::vector<DamagedCase> cases = {
      {"empty message", {}, null, kInvalidRead},
      {"unknown type", {0x0f}, null, unknown + "15\n"},
      {"unknown type inside a list consumes only its type byte",
       {0x0c, 0x02, 0x0f, 0x01},
       EncodableValue(EncodableList{null, EncodableValue(true)}),
       unknown + "15\n"},
      {"short int32", {0x03, 0x05, 0x00}, I32(0), kInvalidRead},
      {"double whose padding runs off the end", {0x06, 0x00, 0x00}, EncodableValue(0.0),
       kInvalidRead},
      {"short string copies nothing and keeps only what the rest could hold",
       {0x07, 0x05, 0x61, 0x62},
       EncodableValue(std::string(2, '\0')),
       kInvalidRead},
      {"short int32 list", {0x09, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
       EncodableValue(std::vector<int32_t>{0}), kInvalidRead},
      {"list keeps the element that ran short, a missing type byte reads as null",
       {0x0c, 0x03, 0x00, 0x00},
       EncodableValue(EncodableList{null, null, null}),
       kInvalidRead},
      {"short element inside a list", {0x0c, 0x02, 0x07, 0x05, 0x61, 0x62},
       EncodableValue(EncodableList{EncodableValue(std::string(2, '\0'))}), kInvalidRead},
      {"map keeps the entry that ran short", {0x0d, 0x02, 0x01, 0x00, 0x03, 0x01},
       EncodableValue(EncodableMap{{EncodableValue(true), null}, {I32(0), null}}), kInvalidRead},
      {"duplicate map key: the first value wins",
       {0x0d, 0x02, 0x07, 0x01, 0x61, 0x03, 0x01, 0, 0, 0, 0x07, 0x01, 0x61, 0x03, 0x02, 0, 0, 0},
       EncodableValue(EncodableMap{{EncodableValue("a"), I32(1)}}),
       ""},
      {"bytes after the first value are ignored", {0x01, 0x02, 0xff}, EncodableValue(true), ""},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeResult decoded = DecodeCapturingErrors(c.bytes);
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.error_output, c.errors);
  }
}

// A few bytes announcing gigabytes or billions of elements: the result holds
// no more than the message could, and decoding stops at the first failure.
TEST(StandardCodecSerializerTest, AnnouncedLengthsDoNotDriveAllocation) {
  const std::vector<std::pair<Bytes, size_t>> cases = {
      {{0x07, 0xff, 0xff, 0xff, 0xff, 0xff, 0x61}, 1},
      {{0x08, 0xff, 0xff, 0xff, 0xff, 0xff}, 0},
      {{0x0b, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
      {{0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 2},
      {{0x0c, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00}, 3},
      {{0x0d, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x01}, 2},
  };
  for (const auto& [bytes, size] : cases) {
    DecodeResult decoded = DecodeCapturingErrors(bytes);
    size_t decoded_size = std::visit(
        [](const auto& v) -> size_t {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, EncodableList> ||
                        std::is_same_v<T, EncodableMap> || std::is_same_v<T, Bytes> ||
                        std::is_same_v<T, std::vector<double>> ||
                        std::is_same_v<T, std::vector<float>>) {
            return v.size();
          } else {
            return SIZE_MAX;
          }
        },
        decoded.value.variant());
    EXPECT_EQ(decoded_size, size) << "type " << int(bytes[0]);
    EXPECT_EQ(decoded.error_output, kInvalidRead) << "type " << int(bytes[0]);
  }
}

struct Point {
  int32_t x;
  int32_t y;
};

// Writes Points as type 128 followed by an int32 list [x, y].
class PointSerializer : public StandardCodecSerializer {
 public:
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    if (auto* custom = std::get_if<CustomValue>(&value.variant());
        custom != nullptr && custom->Holds<Point>()) {
      stream->WriteByte(128);
      const Point& point = custom->Get<Point>();
      WriteValue(EncodableValue(std::vector<int32_t>{point.x, point.y}), stream);
      return;
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type == 128) {
      auto coordinates = std::get<std::vector<int32_t>>(ReadValue(stream));
      return EncodableValue(CustomValue(Point{coordinates[0], coordinates[1]}));
    }
    return StandardCodecSerializer::ReadValueOfType(type, stream);
  }
};

// Lists and maps nested `kinds.size()` deep, each announcing 2^32-1 elements
// (a map's first key is null, its value the next level), over a byte list
// holding `filler` bytes.
Bytes HugeAnnouncementsOver(const std::string& kinds, size_t filler) {
  Bytes bytes;
  for (char kind : kinds) {
    bytes.insert(bytes.end(), {uint8_t(kind == 'm' ? 0x0d : 0x0c), 0xff, 0xff, 0xff, 0xff, 0xff});
    if (kind == 'm') bytes.push_back(0x00);
  }
  bytes.insert(bytes.end(), {0x08, 0xff, uint8_t(filler), uint8_t(filler >> 8),
                             uint8_t(filler >> 16), uint8_t(filler >> 24)});
  bytes.resize(bytes.size() + filler, 0x5a);
  return bytes;
}

Bytes LengthField(size_t length) {
  Bytes bytes;
  ByteBufferStreamWriter writer(&bytes);
  StandardCodecSerializer::Instance().WriteLength(length, &writer);
  return bytes;
}

// A list announcing `count` elements, followed by `nulls` nulls.
Bytes ListOfNulls(size_t count, size_t nulls) {
  Bytes bytes = Concat({{0x0c}, LengthField(count)});
  bytes.resize(bytes.size() + nulls, 0x00);
  return bytes;
}

// The ways a message is decoded: the standard serializer over the library's
// own reader takes its direct path; a reader of another type, or an extension
// serializer (every bridge message), goes through the virtual operations.
enum class Path { kDirect, kForwardingReader, kExtension, kExtensionForwardingReader };

const char* PathName(Path path) {
  switch (path) {
    case Path::kDirect:
      return "standard serializer, buffer reader";
    case Path::kForwardingReader:
      return "standard serializer, forwarding reader";
    case Path::kExtension:
      return "extension serializer, buffer reader";
    case Path::kExtensionForwardingReader:
      return "extension serializer, forwarding reader";
  }
  return "";
}

const Path kPaths[] = {Path::kDirect, Path::kForwardingReader, Path::kExtension,
                       Path::kExtensionForwardingReader};

EncodableValue DecodeThrough(Path path, const Bytes& bytes) {
  static const PointSerializer* extension = new PointSerializer();
  const StandardCodecSerializer& serializer =
      path == Path::kExtension || path == Path::kExtensionForwardingReader
          ? *extension
          : StandardCodecSerializer::Instance();
  if (path == Path::kForwardingReader || path == Path::kExtensionForwardingReader) {
    ForwardingReader reader(bytes.data(), bytes.size());
    return serializer.ReadValue(&reader);
  }
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  return serializer.ReadValue(&reader);
}

struct HeapUse {
  size_t peak;
  bool out_of_memory;
};

// Heap held at the peak of decoding, counted by allocation; decoding runs as
// in a process that has only `limit` bytes left, so needing more ends in
// std::bad_alloc.
HeapUse DecodeWithin(Path path, const Bytes& bytes, size_t limit) {
  testing::internal::CaptureStderr();
  HeapUse use{0, false};
  {
    testing_support::HeapProbe probe;
    probe.set_limit(limit);
    try {
      EncodableValue value = DecodeThrough(path, bytes);
    } catch (const std::bad_alloc&) {
      use.out_of_memory = true;
    }
    use.peak = probe.peak_bytes();
  }
  testing::internal::GetCapturedStderr();
  return use;
}

TEST(StandardCodecSerializerTest, PeakHeapStaysWithinTheBoundForNestedAndFlatMessages) {
  constexpr size_t kSlot = sizeof(EncodableValue);
  const std::string lists(127, 'l');
  std::string alternating;
  for (int i = 0; i < 127; ++i) alternating += (i % 2 == 0) ? 'm' : 'l';
  std::string maps_then_list(126, 'm');
  maps_then_list += 'l';
  struct Case {
    const char* name;
    Bytes bytes;
    size_t tight_bound;  // 0: the documented bound only
  };
  const Case cases[] = {
      {"127 nested lists over a 64 KiB filler", HugeAnnouncementsOver(lists, 65536), 0},
      {"127 nested lists over a 1 MB filler", HugeAnnouncementsOver(lists, 1 << 20), 0},
      {"maps and lists alternating", HugeAnnouncementsOver(alternating, 65536), 0},
      {"126 nested maps around a list", HugeAnnouncementsOver(maps_then_list, 65536), 0},
      {"maps only", HugeAnnouncementsOver(std::string(127, 'm'), 65536), 0},
      // An honest list inside one that announces too much: the outer one's
      // reservation may starve it, so it grows.
      {"honest list inside a lying one",
       Concat({{0x0c, 0xff, 0xff, 0xff, 0xff, 0xff}, ListOfNulls(40000, 40000)}), 0},
      {"flat list of nulls", ListOfNulls(60000, 60000), 60000 * kSlot + 1024},
      // The last element's read runs short; the list keeps it in the room it
      // reserved instead of reallocating for it.
      {"list one element short", ListOfNulls(60001, 60000), 60001 * kSlot + 1024},
      {"list announcing far more than it holds", ListOfNulls(0xffffffff, 60000),
       60001 * kSlot + 1024},
      {"flat map", Concat({{0x0d, 0xff, 0xff, 0xff, 0xff, 0xff}, Bytes(60000, 0x00)}), 0},
  };
  for (Path path : kPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << PathName(path));
      const size_t bound = StandardCodecSerializer::DecodeHeapBound(c.bytes.size());
      const HeapUse use = DecodeWithin(path, c.bytes, bound);
      EXPECT_FALSE(use.out_of_memory) << "more than " << bound << " bytes for " << c.bytes.size();
      EXPECT_LE(use.peak, bound);
      if (c.tight_bound != 0) {
        EXPECT_LE(use.peak, c.tight_bound);
      }
    }
  }
}

// A list whose read fails early gives back the room it reserved for the
// elements it never read: an honest list decoded afterwards on the same
// thread still gets all its room up front.
TEST(StandardCodecSerializerTest, AListThatEndsEarlyGivesBackItsReservation) {
  constexpr size_t kSlot = sizeof(EncodableValue);
  // 60,000 elements announced and as many bytes present, but the first
  // element, a string announcing 4 GB, ends the message.
  const Bytes truncated = Concat({{0x0c}, LengthField(60000), {0x07, 0xff, 0xff, 0xff, 0xff, 0xff},
                                  Bytes(60000, 0x00)});
  const Bytes honest = ListOfNulls(60000, 60000);
  for (Path first : kPaths) {
    for (Path then : kPaths) {
      SCOPED_TRACE(testing::Message() << "truncated through " << PathName(first) << ", honest through "
                                      << PathName(then));
      testing::internal::CaptureStderr();
      const EncodableValue cut = DecodeThrough(first, truncated);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalidRead);
      // The string keeps the zeros the rest of the message could hold.
      EXPECT_EQ(cut, EncodableValue(EncodableList{EncodableValue(std::string(60000, '\0'))}));
      const HeapUse use = DecodeWithin(then, honest, 60000 * kSlot + 1024);
      EXPECT_FALSE(use.out_of_memory);
      EXPECT_LE(use.peak, 60000 * kSlot + 1024);
    }
  }
}

Bytes NestedLists(int lists) {
  Bytes bytes;
  for (int i = 0; i < lists; ++i) {
    bytes.insert(bytes.end(), {0x0c, 0x01});
  }
  bytes.push_back(0x01);  // true at the bottom
  return bytes;
}

// Number of nested lists from the top, and the value at the bottom.
std::pair<int, EncodableValue> Unnest(EncodableValue value) {
  int lists = 0;
  while (auto* list = std::get_if<EncodableList>(&value.variant())) {
    ++lists;
    if (list->size() != 1) {
      return {lists, EncodableValue("unexpected list size")};
    }
    EncodableValue inner = std::move((*list)[0]);
    value = std::move(inner);
  }
  return {lists, value};
}

TEST(StandardCodecSerializerTest, NestingLimit) {
  const int limit = StandardCodecSerializer::kMaxDepth;
  ASSERT_GE(limit, 128);

  // The deepest accepted message: `limit` lists, the bottom value one level
  // deeper.
  DecodeResult deepest = DecodeCapturingErrors(NestedLists(limit));
  EXPECT_EQ(deepest.error_output, "");
  EXPECT_EQ(Unnest(deepest.value), std::make_pair(limit, EncodableValue(true)));

  // One list more, or very many more: null in place of the first refused
  // list, one line, and the rest of the message unread.
  for (int lists : {limit + 1, 100000}) {
    DecodeResult refused = DecodeCapturingErrors(NestedLists(lists));
    EXPECT_EQ(refused.error_output, "Nesting too deep in StandardCodecSerializer::ReadValue\n");
    EXPECT_EQ(Unnest(refused.value), std::make_pair(limit, EncodableValue()));
    // What was kept decodes again, without a line.
    DecodeResult again = DecodeCapturingErrors(Encode(refused.value));
    EXPECT_EQ(again.error_output, "");
    EXPECT_EQ(again.value, refused.value);
  }
}

TEST(StandardCodecSerializerTest, CustomValueIsWrittenAsNullWithALine) {
  struct Opaque {};
  testing::internal::CaptureStderr();
  Bytes bytes = Encode(EncodableValue(EncodableList{EncodableValue(CustomValue(Opaque{})),
                                                    EncodableValue(true)}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            "Custom types require codec extensions.\n");
  EXPECT_EQ(bytes, (Bytes{0x0c, 0x02, 0x00, 0x01}));
}

TEST(StandardCodecSerializerTest, ExtensionTypesWorkAtAnyDepth) {
  PointSerializer serializer;
  EncodableValue message(EncodableMap{
      {EncodableValue("p"),
       EncodableValue(EncodableList{EncodableValue(CustomValue(Point{3, -4}))})}});
  Bytes bytes = Encode(message, serializer);
  EXPECT_EQ(bytes, (Bytes{0x0d, 0x01, 0x07, 0x01, 0x70, 0x0c, 0x01, 0x80, 0x09, 0x02,
                          0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xfc, 0xff, 0xff, 0xff}));

  EncodableValue decoded = Decode(bytes, serializer);
  const auto& list = std::get<EncodableList>(std::get<EncodableMap>(decoded).at(EncodableValue("p")));
  const Point& point = std::get<CustomValue>(list.at(0)).Get<Point>();
  EXPECT_EQ(point.x, 3);
  EXPECT_EQ(point.y, -4);

  // The standard serializer does not know type 128.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Decode({0x80}).IsNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unknown type in StandardCodecSerializer::ReadValueOfType: 128\n");
}

// Encodes `value` during static destruction, after the thread's own
// thread_local objects are gone; other bytes end the process with 3, a value
// that does not decode back with 4.
struct EncodesAtExit {
  explicit EncodesAtExit(EncodableValue v) : value(std::move(v)), bytes(Encode(value)) {}
  ~EncodesAtExit() {
    const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
    std::unique_ptr<std::vector<uint8_t>> encoded = codec.Encode(value);
    if (*encoded != bytes) std::_Exit(3);
    if (*codec.Decode(encoded->data(), encoded->size()) != value) std::_Exit(4);
  }
  const EncodableValue value;
  const Bytes bytes;  // as encoded before
};

// Codecs are never destroyed so that channels may encode during static
// destruction, also on the main thread after it has encoded before. In a
// fresh process.
TEST(StandardCodecSerializerTest, EncodesDuringStaticDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EncodableValue value(EncodableList{EncodableValue(std::string(300, 'x')),
                                           EncodableValue(std::vector<double>(40, 0.5)),
                                           EncodableValue(int32_t{7})});
  EXPECT_EXIT(
      {
        static EncodesAtExit at_exit(value);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The line as a string message; as one that outgrows any small buffer (many
// small values and a large block); and as a list holding itself repeated.
EncodableValue LineAsString(const std::string& line) { return EncodableValue(line); }
EncodableValue LineAsLargeMessage(const std::string& line) {
  EncodableList list(20000, EncodableValue(int32_t{9}));
  list.emplace_back(std::string(100000, 'z'));
  list.emplace_back(line);
  return EncodableValue(std::move(list));
}
EncodableValue LineAsList(const std::string& line) {
  return EncodableValue(EncodableList(300, EncodableValue(line)));
}

// The encoder writes the custom-value line in the middle of its walk. An
// encode on the same thread from that line (a log forwarded over a channel)
// must neither disturb the message being written nor be disturbed by it.
TEST(StandardCodecSerializerTest, AnEncodeInsideAnEncodeLeavesBothIntact) {
  struct Opaque {};
  const std::string line =
      "Unhandled custom type in StandardCodecSerializer::WriteValue. "
      "Custom types require codec extensions.";
  const EncodableValue outer(EncodableList{EncodableValue(CustomValue(Opaque{})),
                                           EncodableValue("ab"),
                                           EncodableValue(std::vector<int32_t>{1}),
                                           EncodableValue(std::string(300, 'q'))});
  const Bytes expected = Concat({{0x0c, 0x04, 0x00, 0x07, 0x02, 0x61, 0x62, 0x09, 0x01, 0, 0, 0,
                                  0x01, 0, 0, 0, 0x07, 0xfe, 0x2c, 0x01},
                                 Bytes(300, 'q')});
  for (auto message : {LineAsString, LineAsLargeMessage, LineAsList}) {
    const Bytes nested = Encode(message(line));
    for (bool stream_path : {false, true}) {
      SCOPED_TRACE(testing::Message() << "nested message of " << nested.size() << " bytes"
                                      << (stream_path ? ", forwarding writer" : ""));
      Bytes bytes;
      ForwardedErrors errors([message](const std::string& line) { return Encode(message(line)); });
      if (stream_path) {
        ForwardingWriter writer(&bytes);
        StandardCodecSerializer::Instance().WriteValue(outer, &writer);
      } else {
        ByteBufferStreamWriter writer(&bytes);
        StandardCodecSerializer::Instance().WriteValue(outer, &writer);
      }
      EXPECT_EQ(bytes, expected);
      EXPECT_EQ(errors.sent(), std::vector<Bytes>{nested});
    }
  }
}

// A decode nested in another on the same thread (from an error line written
// mid-decode) is a message of its own: the outer one's depth does not count
// against it, on any path the outer one takes.
TEST(StandardCodecSerializerTest, ADecodeInsideADecodeStartsAfresh) {
  const Bytes deepest = NestedLists(StandardCodecSerializer::kMaxDepth);
  // 100 lists around an unknown type byte, whose line is written 101 levels
  // deep.
  Bytes outer = NestedLists(100);
  outer.back() = 0x0f;
  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    std::string nested_errors;
    ForwardedErrors errors([&](const std::string& line) {
      if (line != "Unknown type in StandardCodecSerializer::ReadValueOfType: 15") {
        nested_errors += line;
        return Bytes();
      }
      return Encode(Decode(deepest));
    });
    EXPECT_EQ(Unnest(DecodeThrough(path, outer)), std::make_pair(100, EncodableValue()));
    EXPECT_EQ(nested_errors, "");
    EXPECT_EQ(errors.sent(), std::vector<Bytes>{deepest});
  }
}

// What the encoder keeps between messages (its one spare scratch) stays
// within 4 MiB, block notes included: after a message that needed more,
// everything it took from the heap goes with the message.
TEST(StandardCodecSerializerTest, EncodingKeepsNothingOfALargeMessage) {
  // Over 4 MiB of small parts (strings one byte short of being noted as
  // blocks), and 20,000 blocks: about 10 MB.
  EncodableList list;
  for (int i = 0; i < 17500; ++i) list.emplace_back(std::string(255, char('a' + i % 26)));
  for (int i = 0; i < 20000; ++i) list.emplace_back(std::string(256, char('a' + i % 26)));
  const EncodableValue value(std::move(list));
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  testing_support::HeapProbe probe;
  size_t message_size = 0;
  {
    std::unique_ptr<std::vector<uint8_t>> bytes = codec.Encode(value);
    message_size = bytes->size();
    EXPECT_EQ(bytes->capacity(), message_size);
  }
  EXPECT_EQ(message_size, 4u + 17500 * 259 + 20000 * 260);
  EXPECT_EQ(probe.live_bytes(), 0u);
}

// Encodes on several threads at once, large messages among them, each
// checked against the bytes one thread wrote alone; the threads hand the
// encoder's spare scratch around.
TEST(StandardCodecSerializerTest, ConcurrentEncodesOnManyThreads) {
  std::vector<EncodableValue> values;
  for (int i = 0; i < 4; ++i) {
    EncodableList list(2000 * (i + 1), EncodableValue(int32_t{i}));
    list.emplace_back(std::string(300 * (i + 1), char('a' + i)));
    list.emplace_back(EncodableMap{{EncodableValue(i), EncodableValue(0.5 * i)}});
    values.emplace_back(std::move(list));
  }
  std::vector<Bytes> expected;
  for (const EncodableValue& value : values) {
    ForwardingWriter writer(&expected.emplace_back());
    StandardCodecSerializer::Instance().WriteValue(value, &writer);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < values.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const size_t which = (t + round) % values.size();
        if (Encode(values[which]) != expected[which]) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

struct Outcome {
  EncodableValue value;
  std::string error_output;
  size_t position;
  bool failed;
};

template <typename Reader>
Outcome DecodeWith(const Bytes& bytes) {
  Reader reader(bytes.data(), bytes.size());
  testing::internal::CaptureStderr();
  EncodableValue value = StandardCodecSerializer::Instance().ReadValue(&reader);
  std::string error_output = testing::internal::GetCapturedStderr();
  return {std::move(value), std::move(error_output), reader.position(), reader.Failed()};
}

// The standard serializer writes and reads the library's own buffer streams
// without going through the virtual operations; what it writes and reads must
// be exactly what they would, for whole messages, damaged ones, and values
// appended to a buffer that already holds bytes (alignment counts from its
// start).
TEST(StandardCodecSerializerTest, BufferStreamsGiveWhatTheVirtualOperationsGive) {
  EncodableList nested{EncodableValue(), EncodableValue(true), EncodableValue(2.5),
                       EncodableValue(std::vector<float>{1.5f, -2.0f})};
  EncodableValue deep;
  for (int i = 0; i < StandardCodecSerializer::kMaxDepth + 2; ++i) {
    deep = EncodableValue(EncodableList{std::move(deep)});
  }
  const EncodableValue values[] = {
      EncodableValue(),
      EncodableValue(false),
      EncodableValue(int32_t{-7}),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(-0.125),
      EncodableValue(std::string("h\xc3\xa9llo")),
      EncodableValue(std::string(253, 's')),
      EncodableValue(std::string(254, 's')),
      EncodableValue(std::string(70000, 'l')),
      EncodableValue(std::vector<uint8_t>{1, 2, 3}),
      EncodableValue(std::vector<uint8_t>(300, 9)),
      EncodableValue(std::vector<int32_t>{1, -1}),
      EncodableValue(std::vector<int64_t>{}),
      EncodableValue(std::vector<int64_t>{5, 6}),
      EncodableValue(std::vector<double>(40, 0.5)),
      EncodableValue(std::vector<float>{}),
      EncodableValue(nested),
      EncodableValue(EncodableList(300, EncodableValue(int32_t{1}))),
      EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue(nested)},
                                  {EncodableValue("a"), EncodableValue(1.0)},
                                  {EncodableValue(int32_t{3}), EncodableValue("x")}}),
      EncodableValue(EncodableList{EncodableValue(1.0), EncodableValue(CustomValue(Point{1, 2})),
                                   EncodableValue("after")}),
      deep,
  };
  for (size_t prefix = 0; prefix < 8; ++prefix) {
    for (const EncodableValue& value : values) {
      SCOPED_TRACE(testing::Message() << "prefix " << prefix << ", value " << value);
      Bytes fast(prefix, 0xee);
      Bytes generic(prefix, 0xee);
      testing::internal::CaptureStderr();
      ByteBufferStreamWriter fast_writer(&fast);
      StandardCodecSerializer::Instance().WriteValue(value, &fast_writer);
      const std::string fast_errors = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      ForwardingWriter generic_writer(&generic);
      StandardCodecSerializer::Instance().WriteValue(value, &generic_writer);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), fast_errors);
      ASSERT_EQ(fast, generic);
      if (prefix != 0) continue;

      // The message, every shortened form of it, and forms with a byte
      // changed to an unknown type, a huge length or a list or map type.
      std::vector<Bytes> messages{fast};
      const size_t step = fast.size() > 600 ? fast.size() / 50 : 1;
      for (size_t size = 0; size < fast.size(); size += step) {
        messages.emplace_back(fast.begin(), fast.begin() + size);
      }
      for (size_t at = 0; at < fast.size(); at += step) {
        for (uint8_t changed : {0x0f, 0xff, 0x0c, 0x0d}) {
          messages.push_back(fast);
          messages.back()[at] = changed;
        }
      }
      for (const Bytes& message : messages) {
        Outcome ours = DecodeWith<ByteBufferStreamReader>(message);
        Outcome reference = DecodeWith<ForwardingReader>(message);
        // Compared by their bytes: a changed byte may make a NaN.
        ASSERT_EQ(Encode(ours.value), Encode(reference.value))
            << "message of " << message.size() << " bytes";
        ASSERT_EQ(ours.error_output, reference.error_output);
        ASSERT_EQ(ours.position, reference.position);
        ASSERT_EQ(ours.failed, reference.failed);
      }
    }
  }
}

// Map entries go to the end when their keys ascend; the first of equal keys
// stays, wherever the later one arrives.
TEST(StandardCodecSerializerTest, MapKeysInAnyOrderAndDuplicatesKeepTheFirst) {
  struct Case {
    const char* name;
    Bytes bytes;
    EncodableMap expected;
  };
  const Case cases[] = {
      {"ascending", {0x0d, 0x03, 0x03, 1, 0, 0, 0, 0x01, 0x03, 2, 0, 0, 0, 0x02, 0x03, 3, 0, 0, 0, 0x00},
       {{I32(1), EncodableValue(true)}, {I32(2), EncodableValue(false)}, {I32(3), EncodableValue()}}},
      {"descending", {0x0d, 0x02, 0x03, 2, 0, 0, 0, 0x01, 0x03, 1, 0, 0, 0, 0x02},
       {{I32(1), EncodableValue(false)}, {I32(2), EncodableValue(true)}}},
      {"duplicate last", {0x0d, 0x02, 0x03, 1, 0, 0, 0, 0x01, 0x03, 1, 0, 0, 0, 0x02},
       {{I32(1), EncodableValue(true)}}},
      {"duplicate earlier",
       {0x0d, 0x03, 0x03, 1, 0, 0, 0, 0x01, 0x03, 2, 0, 0, 0, 0x01, 0x03, 1, 0, 0, 0, 0x02},
       {{I32(1), EncodableValue(true)}, {I32(2), EncodableValue(true)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeResult result = DecodeCapturingErrors(c.bytes);
    EXPECT_EQ(result.value, EncodableValue(c.expected));
    EXPECT_EQ(result.error_output, "");
  }
}

}  // namespace
}  // namespace lattice
