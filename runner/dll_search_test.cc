#include "runner/dll_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runner/program_folder.h"

namespace {

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The test fixture DLL (planted_library_testing.cc), copied to `path` for the
// length of a test.
class ProbeLibrary {
 public:
  explicit ProbeLibrary(std::wstring path) : path_(std::move(path)) {
    const std::wstring source = Folder(ModuleFileName(nullptr)) + L"\\planted\\planted_library.dll";
    copied_ = CopyFileW(source.c_str(), path_.c_str(), FALSE) != 0;
  }
  ~ProbeLibrary() {
    DeleteFileW(path_.c_str());
    DeleteFileW((path_ + L".loaded").c_str());
  }
  bool copied() const { return copied_; }

 private:
  std::wstring path_;
  bool copied_ = false;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(towlower(c));
  }
  return text;
}

TEST(DllSearchTest, SystemLibrariesComeFromSystem32) {
  HMODULE dwmapi = LoadSystemLibrary(L"dwmapi.dll");
  ASSERT_NE(dwmapi, nullptr);
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(Lower(ModuleFileName(dwmapi)), Lower(std::wstring(system) + L"\\dwmapi.dll"));
  FreeLibrary(dwmapi);
}

TEST(DllSearchTest, ALibraryOnlyBesideTheProgramIsNoSystemLibrary) {
  const ProbeLibrary probe(Folder(ModuleFileName(nullptr)) + L"\\orv_beside_probe.dll");
  ASSERT_TRUE(probe.copied());
  EXPECT_EQ(LoadSystemLibrary(L"orv_beside_probe.dll"), nullptr);
  // Found by the ordinary search, which starts beside the program.
  HMODULE found = LoadLibraryW(L"orv_beside_probe.dll");
  EXPECT_NE(found, nullptr);
  FreeLibrary(found);
}

// Each load in a process of its own (a death test, which runs the test
// again up to that point, working directory included), since the restriction
// cannot be undone.
TEST(DllSearchDeathTest, OnceRestrictedTheWorkingDirectoryIsNotSearched) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const ProbeLibrary probe(std::wstring(temp) + L"orv_working_directory_probe.dll");
  ASSERT_TRUE(probe.copied());
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(temp));
  EXPECT_EXIT(std::exit(LoadLibraryW(L"orv_working_directory_probe.dll") != nullptr ? 0 : 1),
              testing::ExitedWithCode(0), "")
      << "the working directory is not searched even without the restriction";
  EXPECT_EXIT(
      {
        RestrictDllSearch();
        std::exit(LoadLibraryW(L"orv_working_directory_probe.dll") == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "")
      << "the working directory is searched";
  SetCurrentDirectoryW(saved);
}

}  // namespace
