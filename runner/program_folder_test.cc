#include "runner/program_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the system reports in a buffer large enough for any path.
std::wstring SystemModulePath(HMODULE module) {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(ProgramFolderTest, ModuleFileNameGrowsItsBufferUntilThePathFits) {
  const std::wstring expected = SystemModulePath(nullptr);
  ASSERT_GT(expected.size(), 8u);
  // Too small by far, one short, exactly the length, and ample: always the
  // whole path.
  for (size_t capacity : {size_t{1}, size_t{2}, expected.size() - 1, expected.size(),
                          expected.size() + 1, size_t{MAX_PATH}}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(ModuleFileName(nullptr, capacity), expected);
  }
}

TEST(ProgramFolderTest, ModuleFileNameOfALoadedLibrary) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(ModuleFileName(kernel32, 4), SystemModulePath(kernel32));
}

TEST(ProgramFolderTest, ProgramFolderIsTheExecutablesFolderWithoutSeparator) {
  const std::wstring exe = SystemModulePath(nullptr);
  const std::wstring folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), L'\\');
  // The folder, a separator, and the executable's own name.
  EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + L"\\");
  EXPECT_EQ(exe.substr(folder.size() + 1), L"runner_test.exe");
  // Found from the executable, not the working directory.
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  wchar_t elsewhere[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, elsewhere), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere));
  EXPECT_EQ(ProgramFolder(), folder);
  SetCurrentDirectoryW(saved);
}

}  // namespace
