/*
 * Checks how a whole command line becomes UTF-8 entry-point arguments, and how single UTF-16
 * strings become UTF-8. Both use table-driven parameterized tests, and each case's name field
 * becomes the test name.
 */
#include "runner/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

struct ArgumentsCase {
  const char* name;
  const wchar_t* command_line;
  std::vector<std::string> arguments;
};

class CommandLineTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, DropsTheProgramAndConvertsEachArgument) {
  EXPECT_EQ(ArgumentsOfCommandLine(GetParam().command_line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        ArgumentsCase{"QuotedBlank", L"orvanta.exe a \"b c\"", {"a", "b c"}},
        ArgumentsCase{"NoArguments", L"orvanta.exe", {}},
        ArgumentsCase{"QuotedProgramAndEmptyArgument",
                      L"\"C:\\Program Files\\orvanta\\orvanta.exe\" --flag=1 \"\"",
                      {"--flag=1", ""}},
        ArgumentsCase{"NonAscii", L"o.exe h\u00e9 \u65e5\u672c", {"h\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
        // An unpaired surrogate cannot become UTF-8: that argument is empty,
        // the others stay in place.
        ArgumentsCase{"UnpairedSurrogate", L"o.exe a x\xD800y b", {"a", "", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineArgumentsTest, ReadsThisProcessesCommandLine) {
  // This test program is started without arguments of ours beyond gtest's.
  std::vector<std::string> arguments = CommandLineArguments();
  // Checks each argument for a "--gtest" prefix (rfind at position 0); with no arguments at all,
  // the loop checks nothing and the test passes.
  for (const std::string& argument : arguments) {
    EXPECT_EQ(argument.rfind("--gtest", 0), 0u) << argument;
  }
}

struct Utf8Case {
  const char* name;
  const wchar_t* text;
  std::string utf8;
};

class WideToUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(WideToUtf8Test, Converts) { EXPECT_EQ(WideToUtf8(GetParam().text), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(
    Texts, WideToUtf8Test,
    testing::Values(Utf8Case{"Null", nullptr, ""}, Utf8Case{"Empty", L"", ""},
                    Utf8Case{"Ascii", L"orvanta", "orvanta"},
                    Utf8Case{"TwoAndThreeBytes", L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
                    Utf8Case{"SurrogatePair", L"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
                    Utf8Case{"LoneHighSurrogate", L"ab\xD83D", ""},
                    Utf8Case{"LoneLowSurrogate", L"\xDE00z", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
