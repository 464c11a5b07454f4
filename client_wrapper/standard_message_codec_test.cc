/*
 * Checks StandardMessageCodec from outside: ForSerializer gives one shared codec per serializer
 * object, a null pointer and an empty buffer both decode to a null value, and a value mixing every
 * scalar and container kind survives Encode then Decode unchanged.
 */
#include "client_wrapper/standard_message_codec.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace lattice {
namespace {

// Adds no members; it only supplies a second serializer object at another address, so its codec
// must be a separate entry in the process-wide table.
class OtherSerializer : public StandardCodecSerializer {};

TEST(StandardMessageCodecTest, OneCodecPerSerializer) {
  OtherSerializer other;
  const StandardMessageCodec& default_codec = StandardMessageCodec::ForSerializer();
  // The default argument, an explicit null and Instance() reach one codec, because ForSerializer
  // swaps null for Instance() before the lookup.
  EXPECT_EQ(&default_codec, &StandardMessageCodec::ForSerializer(nullptr));
  EXPECT_EQ(&default_codec,
            &StandardMessageCodec::ForSerializer(&StandardCodecSerializer::Instance()));
  EXPECT_EQ(&default_codec.serializer(), &StandardCodecSerializer::Instance());

  const StandardMessageCodec& other_codec = StandardMessageCodec::ForSerializer(&other);
  EXPECT_NE(&other_codec, &default_codec);
  EXPECT_EQ(&other_codec, &StandardMessageCodec::ForSerializer(&other));
  EXPECT_EQ(&other_codec.serializer(), &other);
}

TEST(StandardMessageCodecTest, NullPointerDecodesToNullSilently) {
  const uint8_t byte = 0x01;
  testing::internal::CaptureStderr();
  std::unique_ptr<EncodableValue> from_null = StandardMessageCodec::ForSerializer().Decode(nullptr, 5);
  // A non-null pointer with size 0 still builds a reader, which writes the line and yields null;
  // the null pointer above returns before any reader exists.
  std::unique_ptr<EncodableValue> from_empty = StandardMessageCodec::ForSerializer().Decode(&byte, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid read in StandardCodecByteStreamReader\n");  // from the empty buffer only
  ASSERT_TRUE(from_null);
  EXPECT_TRUE(from_null->IsNull());
  ASSERT_TRUE(from_empty);
  EXPECT_TRUE(from_empty->IsNull());
}

TEST(StandardMessageCodecTest, MixedValueRoundTrip) {
  EncodableMap inner{
      {EncodableValue("doubles"), EncodableValue(std::vector<double>{0.1, -0.0, INFINITY})},
      {EncodableValue(int64_t{1} << 40), EncodableValue(std::vector<uint8_t>{0, 255})},
      {EncodableValue(false), EncodableValue(std::vector<float>{1.25f})},
  };
  // Nested lists, a map inside a list and a string with an embedded zero byte make equality after
  // the round trip cover recursion and explicit lengths.
  EncodableValue value(EncodableList{
      EncodableValue(), EncodableValue(true), EncodableValue(int32_t{-7}), EncodableValue(2.5),
      EncodableValue(std::string("bytes\0\xff", 7)), EncodableValue(std::vector<int32_t>{1, -1}),
      EncodableValue(std::vector<int64_t>{}), EncodableValue(std::move(inner)),
      EncodableValue(EncodableList{EncodableValue(EncodableList{})})});
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  std::unique_ptr<std::vector<uint8_t>> bytes = codec.Encode(value);
  testing::internal::CaptureStderr();
  std::unique_ptr<EncodableValue> decoded = codec.Decode(bytes->data(), bytes->size());
  // No output means the reader never ran past the encoded bytes.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, value);
}

}  // namespace
}  // namespace lattice
