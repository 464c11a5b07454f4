/*
 * Checks the UTF-8 and UTF-16 conversions, including a surrogate pair and U+FFFD for a bad byte
 * that leaves the error string untouched, and that AppDataDir begins with a drive prefix such as
 * "C:\".
 */
#include <string>

#include "app/runtime/path.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

TEST(PathWin32Test, ConversionsProduceUtf16) {
  EXPECT_EQ(Utf8ToNative("caf\xC3\xA9"), L"caf\u00e9");
  // U+1F600 is a surrogate pair.
  EXPECT_EQ(Utf8ToNative("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
  const std::wstring wide = L"\u65e5\u672c";
  EXPECT_EQ(NativeToUtf8(wide.data(), wide.size()), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(PathWin32Test, MalformedUtf8IsReplacedNotRejected) {
  std::string error = "untouched";
  EXPECT_EQ(Utf8ToNative("a\xFF"
                         "b",
                         &error),
            L"a\uFFFDb");
  EXPECT_EQ(error, "untouched");
}

TEST(PathWin32Test, BaseIsTheShellFolderWithBackslashes) {
  const std::string path = AppDataDir("x/y");
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\");
  // The expected suffix keeps the forward slashes of the argument and adds one before it.
  EXPECT_EQ(path.substr(path.size() - 4), "/x/y");
  EXPECT_EQ(kPreferredPathSeparator, '\\');
}

}  // namespace
}  // namespace nimbus
