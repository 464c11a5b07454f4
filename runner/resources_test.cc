// The resources built into orvanta.exe (icon, manifest, version), and the
// version information of every shipped binary.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvanta/version.h"
#include "runner/resource.h"

namespace {

using testing::HasSubstr;

// Everything before the last backslash or slash, with no trailing separator; a path without either
// gives an empty string.
std::wstring Directory(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// build/<preset>/bin/this.exe -> build/<preset>/bundle
std::wstring BundleDirectory() {
  // Taking the folder twice strips the executable's name and then its folder, so
  // "C:\b\debug\bin\runner_test.exe" becomes "C:\b\debug", and "\bundle" is appended.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Directory(Directory(path)) + L"\\bundle";
}

std::wstring BundleExe() { return BundleDirectory() + L"\\orvanta.exe"; }

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Maps the file as data and as an image resource, so its resources can be read without running
    // any of its code or resolving its imports.
    module_ = LoadLibraryExW(BundleExe().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open orvanta.exe: " << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }

  // Copies the resource bytes into a string, so they stay readable after the lookup; a resource
  // that cannot be found gives an empty string, which the tests treat as missing.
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
  // The icon group header holds a reserved word, a type word and then a little-endian image count,
  // so six bytes are needed and byte 4 is the count's low byte.
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(group[4]), 3u);
  DestroyIcon(small);
  DestroyIcon(large);
}

TEST_F(ResourcesTest, ManifestDeclaresDpiAwarenessLongPathsAndTheInvokersRights) {
  // Resource 1 is where the system looks for the manifest of an executable.
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_FALSE(manifest.empty());
  const char* const expected[] = {
      // Per-monitor DPI awareness as Windows before 10 1607 reads it, and as
      // later ones do, PerMonitor where PerMonitorV2 is unknown.
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "PerMonitorV2, PerMonitor</dpiAwareness>",
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
      "</longPathAware>",
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      // Windows 10/11, 8.1, 8 and 7.
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",
  };
  for (const char* element : expected) {
    EXPECT_THAT(manifest, HasSubstr(element));
  }
}

TEST_F(ResourcesTest, ManifestIdentityCarriesTheProjectVersion) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  std::string quad = ORV_PROJECT_VERSION;
  for (size_t dots = std::count(quad.begin(), quad.end(), '.'); dots < 3; ++dots) {
    quad += ".0";
  }
  EXPECT_THAT(manifest, HasSubstr("<assemblyIdentity type=\"win32\" name=\"orvanta\" version=\"" +
                                  quad + "\""));
}

// Version information as Explorer and installers read it, from the file.
class VersionInfo {
 public:
  // If either the size query or the read fails, data_ ends up empty, and found(), fixed() and
  // Text() all report that failure instead of reading the buffer.
  explicit VersionInfo(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size > 0) {
      data_.resize(size);
      if (!GetFileVersionInfoW(file.c_str(), 0, size, data_.data())) {
        data_.clear();
      }
    }
  }

  bool found() const { return !data_.empty(); }

  // The returned pointer points into data_, so it is valid only while this VersionInfo lives; a
  // block shorter than the structure gives null.
  const VS_FIXEDFILEINFO* fixed() {
    void* value = nullptr;
    UINT length = 0;
    if (!found() || !VerQueryValueW(data_.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // A string of the US English, Unicode table; "(missing)" if there is none.
  std::wstring Text(const std::wstring& key) {
    void* value = nullptr;
    UINT length = 0;
    if (!found() || !VerQueryValueW(data_.data(), (L"\\StringFileInfo\\040904b0\\" + key).c_str(),
                                    &value, &length)) {
      return L"(missing)";
    }
    // The value points into data_, and constructing the returned string copies it, so the result
    // outlives the lookup.
    return static_cast<const wchar_t*>(value);
  }

 private:
  std::vector<char> data_;
};

// Each byte becomes one wide character, so the result is correct only for ASCII text.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The version numbers, four of them, from "1.2.3".
std::vector<WORD> VersionNumbers(const std::string& version) {
  std::vector<WORD> numbers;
  size_t start = 0;
  // std::stoi stops at the first dot, so each part is read from its own start. For "1.2.3", the
  // starts 0, 2 and 4 give 1, 2 and 3; no dot follows the 3, the loop breaks, and padding gives
  // {1, 2, 3, 0}.
  while (start <= version.size() && numbers.size() < 4) {
    numbers.push_back(static_cast<WORD>(std::stoi(version.substr(start))));
    const size_t dot = version.find('.', start);
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  numbers.resize(4, 0);
  return numbers;
}

TEST(ShippedBinariesTest, EachCarriesTheVersionOfTheProductAndItsOwnName) {
  const struct {
    const wchar_t* folder;  // in the bundle
    const wchar_t* name;
    const wchar_t* description;
    DWORD type;
  } files[] = {
      {L"", L"orvanta.exe", L"Orvanta", VFT_APP},
      {L"", L"lattice_windows.dll", L"Orvanta Lattice engine", VFT_DLL},
      {L"", L"app_links_plugin.dll", L"Orvanta plugin app_links_plugin", VFT_DLL},
      {L"", L"connectivity_plus_plugin.dll", L"Orvanta plugin connectivity_plus_plugin", VFT_DLL},
      {L"", L"file_selector_windows_plugin.dll", L"Orvanta plugin file_selector_windows_plugin",
       VFT_DLL},
      {L"", L"media_kit_libs_windows_audio_plugin.dll",
       L"Orvanta plugin media_kit_libs_windows_audio_plugin", VFT_DLL},
      {L"", L"permission_handler_windows_plugin.dll",
       L"Orvanta plugin permission_handler_windows_plugin", VFT_DLL},
      {L"", L"share_plus_plugin.dll", L"Orvanta plugin share_plus_plugin", VFT_DLL},
      {L"", L"url_launcher_windows_plugin.dll", L"Orvanta plugin url_launcher_windows_plugin",
       VFT_DLL},
      {L"\\data", L"app.so", L"Orvanta application", VFT_DLL},
  };
  const std::vector<WORD> numbers = VersionNumbers(ORV_PROJECT_VERSION);
  for (const auto& file : files) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(file.name)));
    // The folder is empty for files in the bundle's root and "\data" for app.so, so each path has
    // exactly one separator before the file name.
    VersionInfo info(BundleDirectory() + file.folder + L"\\" + file.name);
    ASSERT_TRUE(info.found()) << "no version information";
    const VS_FIXEDFILEINFO* fixed = info.fixed();
    ASSERT_NE(fixed, nullptr);
    // The fixed block must carry the signature that the version API defines for it.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The high word of the MS part is the first number and its low word the second; the LS part
    // carries the third and fourth. File and product versions must both match, even when the
    // product version string carries a commit.
    for (DWORD ms : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
      EXPECT_EQ(HIWORD(ms), numbers[0]);
      EXPECT_EQ(LOWORD(ms), numbers[1]);
    }
    for (DWORD ls : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) {
      EXPECT_EQ(HIWORD(ls), numbers[2]);
      EXPECT_EQ(LOWORD(ls), numbers[3]);
    }
    EXPECT_EQ(fixed->dwFileType, file.type);

    EXPECT_EQ(info.Text(L"OriginalFilename"), file.name);
    EXPECT_EQ(info.Text(L"FileDescription"), file.description);
    EXPECT_EQ(info.Text(L"ProductName"), L"Orvanta");
    EXPECT_EQ(info.Text(L"FileVersion"), Widen(ORV_PROJECT_VERSION));
    // Unlike FileVersion, the ProductVersion string may include the commit suffix that the next
    // test checks.
    EXPECT_EQ(info.Text(L"ProductVersion"), Widen(ORV_PRODUCT_VERSION));
    EXPECT_EQ(info.Text(L"LegalCopyright"), L"Copyright (C) Orvanta");
  }
}

// Built from a git checkout, the product version names the commit; from a
// source tree without git, it is the bare project version.
TEST(ShippedBinariesTest, TheProductVersionNamesTheCommitItWasBuiltFrom) {
  const std::string commit = ORV_SOURCE_COMMIT;
  if (commit.empty()) {
    EXPECT_EQ(std::string(ORV_PRODUCT_VERSION), ORV_PROJECT_VERSION);
  } else {
    // A commit must be exactly twelve lowercase hexadecimal characters. It then appears in the
    // product version as " (commit <hex>)" after the project version.
    EXPECT_EQ(commit.size(), 12u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
    EXPECT_EQ(std::string(ORV_PRODUCT_VERSION),
              std::string(ORV_PROJECT_VERSION) + " (commit " + commit + ")");
  }
  VersionInfo info(BundleDirectory() + L"\\orvanta.exe");
  EXPECT_EQ(info.Text(L"ProductVersion"), Widen(ORV_PRODUCT_VERSION));
}

}  // namespace
