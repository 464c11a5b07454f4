// The resources built into orvanta.exe: icon, manifest and version.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runner/resource.h"

namespace {

using testing::HasSubstr;

std::wstring BundleExe() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring bin = path;
  bin = bin.substr(0, bin.find_last_of(L"\\/"));
  return bin.substr(0, bin.find_last_of(L"\\/")) + L"\\bundle\\orvanta.exe";
}

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(BundleExe().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open orvanta.exe: " << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }

  std::string Resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) {
      return std::string();
    }
    const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(data, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, IconIsResource101WithSeveralSizes) {
  HICON small = static_cast<HICON>(
      LoadImageW(module_, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, 16, 16, 0));
  HICON large = static_cast<HICON>(
      LoadImageW(module_, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, 48, 48, 0));
  EXPECT_NE(small, nullptr);
  EXPECT_NE(large, nullptr);
  // The icon group lists the 16, 32 and 48 pixel images.
  const std::string group = Resource(MAKEINTRESOURCEW(IDI_APP_ICON), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(group[4]), 3u);
  DestroyIcon(small);
  DestroyIcon(large);
}

TEST_F(ResourcesTest, ManifestDeclaresPerMonitorV2AndSupportedSystems) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_THAT(manifest, HasSubstr(">PerMonitorV2</dpiAwareness>"));
  // Windows 10/11 and 7.
  EXPECT_THAT(manifest, HasSubstr("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
  EXPECT_THAT(manifest, HasSubstr("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"));
}

TEST_F(ResourcesTest, VersionNamesTheProduct) {
  const std::string version = Resource(MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  ASSERT_FALSE(version.empty());
  // VerQueryValue needs a writable copy.
  std::string copy = version;
  wchar_t* value = nullptr;
  UINT length = 0;
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } expected[] = {{L"\\StringFileInfo\\040904b0\\ProductName", L"orvanta"},
                  {L"\\StringFileInfo\\040904b0\\FileDescription", L"orvanta"},
                  {L"\\StringFileInfo\\040904b0\\OriginalFilename", L"orvanta.exe"}};
  for (const auto& entry : expected) {
    ASSERT_TRUE(
        VerQueryValueW(copy.data(), entry.key, reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, entry.text);
  }
}

}  // namespace
