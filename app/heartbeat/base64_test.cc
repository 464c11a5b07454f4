#include "app/heartbeat/base64.h"

#include <cstdint>
#include <string>

#include "app/heartbeat/base64_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using EncodeFn = bool (*)(const std::string&, std::string*);

struct EncodeCase {
  const char* name;
  EncodeFn encode;
  std::string input;
  std::string expected;
};

TEST(Base64Test, EncodersProduceTheirAlphabetAndPadding) {
  const std::string fb_ff("\xFB\xFF", 2);
  const std::string all_high("\xFB\xEF\xBE\xFF", 4);
  const EncodeCase cases[] = {
      {"url abc", Base64EncodeUrlSafe, "abc", "YWJj"},
      {"url ab", Base64EncodeUrlSafe, "ab", "YWI"},
      {"url padded ab", Base64EncodeUrlSafeWithPadding, "ab", "YWI="},
      {"url a", Base64EncodeUrlSafe, "a", "YQ"},
      {"url padded a", Base64EncodeUrlSafeWithPadding, "a", "YQ=="},
      {"url FB FF", Base64EncodeUrlSafe, fb_ff, "-_8"},
      {"std FB FF", Base64Encode, fb_ff, "+/8"},
      {"std padded FB FF", Base64EncodeWithPadding, fb_ff, "+/8="},
      {"url high bits", Base64EncodeUrlSafe, all_high, "----_w"},
      {"std high bits", Base64EncodeWithPadding, all_high, "++++/w=="},
      {"std empty", Base64Encode, "", ""},
      {"std padded empty", Base64EncodeWithPadding, "", ""},
      {"std text", Base64Encode, "Hello, world", "SGVsbG8sIHdvcmxk"},
      {"std with NUL", Base64EncodeWithPadding, std::string("\0\0\0\0", 4),
       "AAAAAA=="},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(c.encode(c.input, &out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Base64Test, EncodersRejectMissingOutput) {
  for (EncodeFn encode : {Base64Encode, Base64EncodeWithPadding,
                          Base64EncodeUrlSafe, Base64EncodeUrlSafeWithPadding,
                          Base64Decode}) {
    EXPECT_FALSE(encode("YWJj", nullptr));
  }
}

TEST(Base64Test, InputAndOutputMayBeTheSameString) {
  std::string s = "abcd";
  ASSERT_TRUE(Base64EncodeWithPadding(s, &s));
  EXPECT_EQ(s, "YWJjZA==");
  ASSERT_TRUE(Base64Decode(s, &s));
  EXPECT_EQ(s, "abcd");
}

struct DecodeCase {
  std::string input;
  bool accepted;
  std::string expected;  // only when accepted
};

TEST(Base64Test, DecodeAcceptsBothAlphabetsAndOptionalPadding) {
  const DecodeCase cases[] = {
      {"", true, ""},
      {"YWJj", true, "abc"},
      {"YWI", true, "ab"},
      {"YWI=", true, "ab"},
      {"YQ", true, "a"},
      {"YQ==", true, "a"},
      {"YQ=", true, "a"},
      {"-_8", true, std::string("\xFB\xFF", 2)},
      {"+/8=", true, std::string("\xFB\xFF", 2)},
      {"+_-/", true, std::string("\xFB\xFF\xBF", 3)},
      {"SGVsbG8sIHdvcmxk", true, "Hello, world"},
      // Length 5: one character cannot carry a whole byte.
      {"YWJjZ", false, ""},
      {"Y", false, ""},
      // "=" in the first two positions of a group.
      {"=WJj", false, ""},
      {"Y=Jj", false, ""},
      {"YWJj==", false, ""},
      // Padding anywhere but in the last group.
      {"YWI=YWJj", false, ""},
      {"YQ==YWJj", false, ""},
      {"YWI=YQ", false, ""},
      // A third "=" without a fourth. With "A" (all bits zero) behind it,
      // only the padding rule can reject the text.
      {"YW=j", false, ""},
      {"YQ=A", false, ""},
      {"YWJjYQ=A", false, ""},
      {"YQ=AYWJj", false, ""},
      // Stray bits in the last character.
      {"YR==", false, ""},
      {"YWJ=", false, ""},
      {"YWK=", false, ""},
      {"YWK", false, ""},
      // Characters outside both alphabets.
      {"YW J", false, ""},
      {"YW.J", false, ""},
      {"YWJ\n", false, ""},
      {std::string("YW\0J", 4), false, ""},
      {"YW\xC3\xA9", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Base64Decode(c.input, &out), c.accepted) << '"' << c.input << '"';
    if (c.accepted) {
      EXPECT_EQ(out, c.expected) << '"' << c.input << '"';
    }
  }
}

TEST(Base64Test, SizesMatchWhatTheCodersProduce) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    std::string padded, unpadded, decoded;
    ASSERT_TRUE(Base64EncodeWithPadding(bytes, &padded));
    ASSERT_TRUE(Base64EncodeUrlSafe(bytes, &unpadded));
    EXPECT_EQ(padded.size(), GetBase64EncodedSize(bytes.size())) << n;
    EXPECT_EQ(GetBase64DecodedSize(padded), bytes.size()) << n;
    EXPECT_EQ(GetBase64DecodedSize(unpadded), bytes.size()) << n;
    ASSERT_TRUE(Base64Decode(unpadded, &decoded)) << n;
    EXPECT_EQ(decoded, bytes) << n;
    ASSERT_TRUE(Base64Decode(padded, &decoded)) << n;
    EXPECT_EQ(decoded, bytes) << n;
    bytes.push_back(static_cast<char>(0xF7 - 37 * n));
  }
  EXPECT_EQ(GetBase64DecodedSize("YWJjZ"), 0u);
  EXPECT_EQ(GetBase64DecodedSize("YQ="), 1u);
}

// The bulk loops work on six input bytes or two groups at a time: every
// length up to a few blocks, each alphabet, against a bit-by-bit encoding.
TEST(Base64Test, EveryLengthMatchesABitByBitEncoding) {
  using reference::BitByBitEncode;
  const char* kStd = reference::kStandardAlphabet;
  const char* kUrl = reference::kUrlSafeAlphabet;
  struct Coder {
    EncodeFn encode;
    const char* alphabet;
    bool padding;
  };
  const Coder coders[] = {{Base64Encode, kStd, false},
                          {Base64EncodeWithPadding, kStd, true},
                          {Base64EncodeUrlSafe, kUrl, false},
                          {Base64EncodeUrlSafeWithPadding, kUrl, true}};
  std::string bytes;
  uint32_t seed = 7;
  for (int n = 0; n < 100; ++n) {
    for (const Coder& coder : coders) {
      std::string text, back;
      ASSERT_TRUE(coder.encode(bytes, &text));
      ASSERT_EQ(text, BitByBitEncode(bytes, coder.alphabet, coder.padding)) << n;
      ASSERT_TRUE(Base64Decode(text, &back)) << n;
      ASSERT_EQ(back, bytes) << n;
    }
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
}

// A bad character or a "=" anywhere in a long text, so that the bulk loop
// meets it in each of its positions, is rejected like in a short one.
TEST(Base64Test, LongTextsAreRejectedWhereverTheFaultIs) {
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(i * 37));
  std::string good;
  ASSERT_TRUE(Base64EncodeWithPadding(bytes, &good));
  ASSERT_EQ(good.size(), 80u);
  std::string out;
  ASSERT_TRUE(Base64Decode(good, &out));
  ASSERT_EQ(out, bytes);
  for (char bad : {'=', ' ', '.', '\n', '\0', '\x80', '\xFF', '@', '[', '`', '{'}) {
    for (size_t pos = 0; pos < good.size(); ++pos) {
      std::string text = good;
      text[pos] = bad;
      EXPECT_FALSE(Base64Decode(text, &out)) << "byte " << static_cast<int>(bad) << " at " << pos;
    }
  }
  // Stray bits in a last group that follows bulk groups.
  std::string text = good.substr(0, 78) + "R=";
  EXPECT_FALSE(Base64Decode(good.substr(0, 77) + "R==", &out));
  EXPECT_TRUE(Base64Decode(good.substr(0, 77) + "Q==", &out));
  EXPECT_EQ(out.size(), 58u);
  EXPECT_FALSE(Base64Decode(text, &out));
}

}  // namespace
}  // namespace nimbus
