#include "app/heartbeat/storage_file.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_testing.h"
#include "app/heartbeat/temporary_name.h"
#include "app/runtime/path.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::ListFolder;
using testing::ScopedTempDir;

TEST(StorageFileTest, TemporaryFilesLieNextToTheTarget) {
  ScopedTempDir folder;
  const NativeString target = (folder.path() / fs::u8path("heartbeats-caf\xC3\xA9")).native();
  const NativeString temporary = detail::TemporaryPathFor(target, 17);
  EXPECT_EQ(fs::path(temporary).parent_path(), folder.path());
  EXPECT_EQ(fs::path(temporary).filename().native(),
            TemporaryName(fs::path(target).filename().native(), detail::CurrentProcessId(), 17));
  EXPECT_NE(detail::TakeTemporaryNumber(), detail::TakeTemporaryNumber());
}

// A name that some file system would not store whole is refused by every
// operation before it reaches the file system: under Wine it would be cut,
// and reach the file of the shorter name.
TEST(StorageFileTest, NamesNotStoredWholeAreRefused) {
  ScopedTempDir folder;
  const std::string e_acute = "\xC3\xA9";
  std::string long_name = "heartbeats-";
  while (long_name.size() <= kMaxNameUtf8Bytes) long_name += e_acute;
  const NativeString path = (folder.path() / fs::u8path(long_name)).native();
  EXPECT_FALSE(FileNameIsStoredWhole(path));
  EXPECT_FALSE(CreateFileIfMissing(path));
  std::string content = "untouched";
  EXPECT_EQ(ReadFileContents(path, 1000, &content), FileReadResult::kOpenFailed);
  EXPECT_EQ(content, "untouched");
  EXPECT_EQ(ReplaceFileContents(path, "data"), FileWriteResult::kOpenFailed);
  EXPECT_TRUE(ListFolder(folder.path()).empty());

  // One character less fits, and works.
  long_name.resize(long_name.size() - e_acute.size());
  const NativeString fitting = (folder.path() / fs::u8path(long_name)).native();
  EXPECT_TRUE(FileNameIsStoredWhole(fitting));
  EXPECT_EQ(ReplaceFileContents(fitting, "data"), FileWriteResult::kOk);
  EXPECT_EQ(ReadFileContents(fitting, 1000, &content), FileReadResult::kOk);
  EXPECT_EQ(content, "data");
  EXPECT_EQ(ListFolder(folder.path()).size(), 1u);
}

// Something already at a temporary file's name, a file of a killed process
// with the same id or a folder, is left alone: the replace takes the next
// name, and gives up after a bounded number of them.
TEST(StorageFileTest, ATakenTemporaryNameIsLeftAloneAndSkipped) {
  ScopedTempDir folder;
  const NativeString target = folder.File("heartbeats-test");
  for (const int taken : {1, 3, detail::kNewFileAttempts}) {
    ASSERT_EQ(ReplaceFileContents(target, "old"), FileWriteResult::kOk);
    const unsigned long next = detail::TakeTemporaryNumber() + 1;
    std::vector<fs::path> planted;
    for (int i = 0; i < taken; ++i) {
      planted.push_back(detail::TemporaryPathFor(target, next + static_cast<unsigned long>(i)));
      if (i % 2 == 0) {
        testing::WriteAll(planted.back(), "someone else's");
      } else {
        fs::create_directory(planted.back());
      }
    }
    const bool gives_up = taken == detail::kNewFileAttempts;
    EXPECT_EQ(ReplaceFileContents(target, "new"),
              gives_up ? FileWriteResult::kOpenFailed : FileWriteResult::kOk)
        << taken;
    EXPECT_EQ(testing::ReadAll(target), gives_up ? "old" : "new") << taken;
    for (size_t i = 0; i < planted.size(); ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(testing::ReadAll(planted[i]), "someone else's") << taken;
      } else {
        EXPECT_TRUE(fs::is_directory(planted[i])) << taken;
      }
    }
    EXPECT_EQ(ListFolder(folder.path()).size(), planted.size() + 1) << taken;
    for (const fs::path& path : planted) fs::remove(path);
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
