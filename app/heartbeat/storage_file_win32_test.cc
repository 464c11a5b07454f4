#include <windows.h>

#include <filesystem>
#include <string>

#include "app/heartbeat/heartbeat_testing.h"
#include "app/heartbeat/storage_file.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ScopedTempDir;

// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode lets a user
// make links without the privilege.
constexpr DWORD kUnprivilegedLink = 0x2;

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link planted at the name of the next temporary file, leading
// to another file or nowhere, neither redirects the write nor becomes the
// heartbeat file.
TEST(StorageFileWin32Test, APlantedLinkNeverRedirectsTheWrite) {
  ScopedTempDir folder;
  const fs::path target = folder.path() / "heartbeats-test";
  const fs::path victim = folder.path() / "victim";
  const fs::path nowhere = folder.path() / "nowhere";
  testing::WriteAll(victim, "precious");
  const unsigned long next = detail::TakeTemporaryNumber() + 1;
  const fs::path links[] = {detail::TemporaryPathFor(target.native(), next),
                            detail::TemporaryPathFor(target.native(), next + 1)};
  if (!CreateSymbolicLinkW(links[0].c_str(), victim.c_str(), kUnprivilegedLink) ||
      !CreateSymbolicLinkW(links[1].c_str(), nowhere.c_str(), kUnprivilegedLink)) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
  }
  ASSERT_EQ(ReplaceFileContents(target.native(), "new"), FileWriteResult::kOk);
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_FALSE(fs::exists(nowhere)) << "a file was created through a dangling link";
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_FALSE(IsReparsePoint(target)) << "the heartbeat file became a link";
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
