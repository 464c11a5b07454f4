/*
 * Tests FixedText: formatting of decimal and hex numbers, narrow and wide characters, the
 * prefix-only behaviour once the buffer is full, and how EndWith always keeps its ending.
 */
#include "crash_report/fixed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace crash_report {
namespace {

TEST(FixedTextTest, AppendsTextAndNumbers) {
  FixedText<char, 64> text;
  EXPECT_STREQ(text.c_str(), "");
  // Eight upper-case digits pad the code, while the default gives "1a2b" unpadded.
  text.Append("code ").AppendHex(0xC0000005, 8, true).Append(' ').AppendHex(0x1a2b);
  text.Append(" at ").AppendDecimal(7, 3).Append(' ').AppendDecimal(0).Append(' ');
  // UINT64_MAX needs 20 digits, well inside AppendDigits' 64-digit scratch buffer; a null pointer
  // appends nothing.
  text.AppendHex(0, 1)
      .Append(' ')
      .AppendDecimal(UINT64_MAX)
      .Append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(text.c_str(), "code C0000005 1a2b at 007 0 0 18446744073709551615");
  EXPECT_EQ(text.size(), std::string(text.c_str()).size());
  EXPECT_FALSE(text.truncated());
}

TEST(FixedTextTest, WideTextTakesTheSameRules) {
  FixedText<wchar_t, 16> text;
  // The 12 characters fit the 15 a capacity of 16 leaves; 0xff padded to four digits gives "00ff".
  text.Append(L"pid ").AppendDecimal(4242).AppendHex(0xff, 4);
  EXPECT_EQ(std::wstring(text.c_str()), L"pid 424200ff");
}

TEST(FixedTextTest, KeepsWhatFitsAndStaysAPrefix) {
  FixedText<char, 8> text;  // room for 7
  // Seven characters fit: "abcde" plus "12", then '3' sets the truncated flag.
  text.Append("abcde").AppendDecimal(123456);
  EXPECT_STREQ(text.c_str(), "abcde12");
  EXPECT_TRUE(text.truncated());
  text.Append("x").Append('y');
  EXPECT_STREQ(text.c_str(), "abcde12") << "nothing is added after a cut";
  text.Clear();
  EXPECT_FALSE(text.truncated());
  EXPECT_STREQ(text.c_str(), "");
  text.Append("1234567");
  EXPECT_FALSE(text.truncated()) << "exactly full is not cut";
  text.Append("");
  EXPECT_FALSE(text.truncated());
  text.Append('8');
  EXPECT_TRUE(text.truncated());
}

TEST(FixedTextTest, EndWithAlwaysLeavesTheWholeEnding) {
  struct Case {
    const char* text;
    const char* expected;
    bool truncated;
  };
  // With room for 7 and a two-character ending, five characters of text is the most that keeps the
  // whole ending.
  const Case cases[] = {
      {"abc", "abc\r\n", false},
      {"abcde", "abcde\r\n", false},      // just fits
      {"abcdef", "abcde\r\n", true},      // one too many: the ending wins
      {"abcdefghij", "abcde\r\n", true},  // cut while appending already
  };
  for (const Case& c : cases) {
    FixedText<char, 8> text;
    text.Append(c.text).EndWith("\r\n");
    EXPECT_STREQ(text.c_str(), c.expected) << c.text;
    EXPECT_EQ(text.truncated(), c.truncated) << c.text;
  }
  // Room for 3 is less than the five-character ending, so nothing is dropped and Append keeps only
  // "1" after "ab".
  FixedText<char, 4> small;
  small.Append("ab").EndWith("12345");
  EXPECT_STREQ(small.c_str(), "ab1") << "an ending longer than the room is cut like any text";
  EXPECT_TRUE(small.truncated());
}

}  // namespace
}  // namespace crash_report
