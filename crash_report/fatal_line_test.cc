/*
 * Checks the fatal line, with and without a module or a report path, truncation of an over-long
 * line, and the exception name table.
 */
#include "crash_report/fatal_line.h"

#include <gtest/gtest.h>

#include <string>

namespace crash_report {
namespace {

TEST(FatalLineTest, NamesTheFaultItsPlaceAndTheReport) {
  struct Case {
    uint32_t code;
    const char* name;
    const char* module;
    uint64_t offset;
    const char* path;
    const char* expected;
  };
  // The cases cover a zero offset printed as "0x0", a null module printed as "?" with the raw
  // address, and a null path.
  const Case cases[] = {
      {0xC0000005, "access violation", "app.so", 0x1a2b, "C:\\Users\\u\\AppData\\Local\\x.dmp",
       "orvanta: fatal error 0xC0000005 (access violation) in app.so+0x1a2b; crash report "
       "C:\\Users\\u\\AppData\\Local\\x.dmp\r\n"},
      {kFatalAppExit, "abort", "orvanta.exe", 0, "D:\\r.dmp",
       "orvanta: fatal error 0x40000015 (abort) in orvanta.exe+0x0; crash report D:\\r.dmp\r\n"},
      {0x80000003, "breakpoint", nullptr, 0x7ff612340000, "D:\\r.dmp",
       "orvanta: fatal error 0x80000003 (breakpoint) in ?+0x7ff612340000; crash report "
       "D:\\r.dmp\r\n"},
      {0xC00000FD, "stack overflow", "share_plus_plugin.dll", 0xfff, nullptr,
       "orvanta: fatal error 0xC00000FD (stack overflow) in share_plus_plugin.dll+0xfff; "
       "no crash report written\r\n"},
  };
  for (const Case& c : cases) {
    FatalLine line;
    FormatFatalLine(c.code, c.name, c.module, c.offset, c.path, &line);
    EXPECT_STREQ(line.c_str(), c.expected);
    EXPECT_FALSE(line.truncated());
  }
}

// A 5000-character path overflows the 4095 characters a FatalLine can hold; EndWith then drops the
// path's tail so the line still ends in CR LF.
TEST(FatalLineTest, ALongPathStillEndsTheLine) {
  const std::string path(5000, 'p');
  FatalLine line;
  FormatFatalLine(0xC0000005, "access violation", "app.so", 1, path.c_str(), &line);
  EXPECT_TRUE(line.truncated());
  EXPECT_EQ(line.size(), FatalLine::max_size());
  const std::string text = line.c_str();
  EXPECT_EQ(text.substr(text.size() - 3), "p\r\n");
}

TEST(FatalLineTest, KnowsTheCodesOfFatalErrors) {
  EXPECT_STREQ(ExceptionName(0xC0000005), "access violation");
  EXPECT_STREQ(ExceptionName(0xC000001D), "illegal instruction");
  EXPECT_STREQ(ExceptionName(0xC0000094), "integer divide by zero");
  EXPECT_STREQ(ExceptionName(0xC00000FD), "stack overflow");
  EXPECT_STREQ(ExceptionName(0xC0000417), "invalid C runtime parameter");
  EXPECT_STREQ(ExceptionName(kFatalAppExit), "fatal application exit");
  // Codes missing from the table, zero among them, fall through to the default name.
  EXPECT_STREQ(ExceptionName(0x12345678), "unknown exception");
  EXPECT_STREQ(ExceptionName(0), "unknown exception");
}

}  // namespace
}  // namespace crash_report
