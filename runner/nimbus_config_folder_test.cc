#include "runner/nimbus_config_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_options.h"

namespace {

using nimbus::AppOptions;

class NimbusConfigFolderTest : public testing::Test {
 protected:
  // The directory is process-wide: every test leaves it as it found it.
  void TearDown() override { AppOptions::SetConfigFileDirectory(""); }
};

TEST_F(NimbusConfigFolderTest, TheFolderIsStoredAsUtf8WithASeparator) {
  const struct {
    const wchar_t* folder;
    const char* stored;
  } kCases[] = {
      {L"C:\\Program Files\\Orvanta", "C:\\Program Files\\Orvanta\\"},
      {L"C:", "C:\\"},  // a drive root, as ProgramFolder() gives it
      {L"\\\\server\\share\\Orvanta", "\\\\server\\share\\Orvanta\\"},
      // Latin, CJK and a character beyond the BMP (a surrogate pair).
      {L"C:\\Users\\Zo\u00eb\\\u4e2d\u6587 \U0001F600",
       "C:\\Users\\Zo\xC3\xAB\\\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    EXPECT_TRUE(SetNimbusConfigFolder(c.folder));
    EXPECT_EQ(AppOptions::GetConfigFileDirectory(), c.stored);
  }
}

TEST_F(NimbusConfigFolderTest, AFolderWithoutUtf8FormIsRefusedAndTheDirectoryKept) {
  const std::wstring kRefused[] = {
      L"",                                        // the core would read the working directory
      std::wstring(L"C:\\a") + L'\xD800' + L"b",  // an unpaired high surrogate
      std::wstring(L"C:\\") + L'\xDC00',          // an unpaired low surrogate
      std::wstring(L"C:\\a") + L'\xD83D',         // a pair cut short at the end
  };
  AppOptions::SetConfigFileDirectory("C:\\kept\\");
  for (const std::wstring& folder : kRefused) {
    SCOPED_TRACE(testing::PrintToString(folder));
    EXPECT_FALSE(SetNimbusConfigFolder(folder));
    EXPECT_EQ(AppOptions::GetConfigFileDirectory(), "C:\\kept\\");
  }
}

// A fresh folder beside this test's executable (in the build tree), removed
// with its content.
class BuildTreeFolder {
 public:
  explicit BuildTreeFolder(const std::wstring& name) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    path_ = std::filesystem::path(exe).parent_path() /
            (name + L"_" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BuildTreeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  void Write(const char* name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

std::string Config(const std::string& app_id) {
  return R"({"project_info": {"project_id": "p"}, "client": [{"client_info": )"
         R"({"mobilesdk_app_id": ")" +
         app_id + R"(", "android_client_info": {"package_name": "x"}}}]})";
}

// Restores the working directory on every way out of a test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }

 private:
  std::filesystem::path saved_;
};

// The app core opens what the text names: a folder with a non-ASCII name is
// found, and a file in the working directory is not taken instead.
TEST_F(NimbusConfigFolderTest, TheCoreReadsTheFileInANonAsciiFolder) {
  const BuildTreeFolder program(L"nimbus_config_Zo\u00eb \u4e2d\u6587 \U0001F600");
  program.Write("nimbus-services-desktop.json", Config("own"));
  const BuildTreeFolder elsewhere(L"nimbus_config_elsewhere");
  elsewhere.Write("nimbus-services-desktop.json", Config("foreign"));
  const WorkingDirectory in_elsewhere(elsewhere.path());

  ASSERT_TRUE(SetNimbusConfigFolder(program.path().wstring()));
  const std::unique_ptr<AppOptions> options = AppOptions::LoadDefault();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->app_id(), "own");
}

}  // namespace
