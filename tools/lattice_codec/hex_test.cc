/*
 * Checks that ParseHex accepts well-formed text and reports each kind of bad input with its exact
 * position and message. Also checks that FormatHex prints lowercase pairs with single blanks.
 */
#include "tools/lattice_codec/hex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lattice_codec {
namespace {

TEST(HexTest, ParsesDigitsInEitherCaseWithBlanksAnywhere) {
  // Empty text and all-blank text both give no bytes. The two digits of one byte may be split by a
  // blank, as in "f f".
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"", {}},
      {"  \n", {}},
      {"07 03 61 62 63", {0x07, 0x03, 0x61, 0x62, 0x63}},
      {"0703616263", {0x07, 0x03, 0x61, 0x62, 0x63}},
      {"aB Cd\tEF\r\n", {0xab, 0xcd, 0xef}},
      {"f f", {0xff}},
  };
  for (const auto& [text, bytes] : cases) {
    std::vector<uint8_t> parsed;
    HexError error;
    EXPECT_TRUE(ParseHex(text, &parsed, &error)) << text;
    EXPECT_EQ(parsed, bytes) << text;
  }
}

TEST(HexTest, NamesThePositionOfBadInput) {
  // Positions count characters from 1, blanks included. A non-printable byte is named by its
  // unsigned value, and an unpaired digit is reported at its own position.
  const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
      {"0g", 2, "'g' is not a hex digit"},
      {"00 0x10", 5, "'x' is not a hex digit"},
      {"00,01", 3, "',' is not a hex digit"},
      {"0\xc3", 2, "byte 195 is not a hex digit"},
      {"01 2", 4, "odd number of hex digits: this one has no partner"},
  };
  for (const auto& [text, position, message] : cases) {
    std::vector<uint8_t> parsed;
    HexError error;
    EXPECT_FALSE(ParseHex(text, &parsed, &error)) << text;
    EXPECT_EQ(error.position, position) << text;
    EXPECT_EQ(error.message, message) << text;
  }
}

TEST(HexTest, FormatsLowercasePairsWithSingleBlanks) {
  EXPECT_EQ(FormatHex({}), "");
  EXPECT_EQ(FormatHex({0x0c, 0xab, 0x00}), "0c ab 00");
}

}  // namespace
}  // namespace lattice_codec
