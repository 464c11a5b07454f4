/*
 * Tests CreateEngine's checks of the project. Each fixture gets its own folder under the temporary
 * directory, and Create points the three paths into it while capturing standard error. The cases
 * cover missing items named together on one line, a library file that does not load, and null or
 * zero-filled properties.
 */
#include "embedding/standin/engine_creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lattice_standin {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class EngineCreationTest : public testing::Test {
 protected:
  EngineCreationTest() {
    // The folder name comes from the fixture's address, so fixture objects at different addresses
    // do not share a folder.
    dir_ = fs::temp_directory_path() /
           ("standin_creation_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  ~EngineCreationTest() override {
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing if removal fails.
    fs::remove_all(dir_, ignored);
  }

  // Creates with the three paths under the test folder; returns stderr.
  std::string Create(Engine** engine) {
    // The paths are kept in members because the properties hold c_str pointers into them during
    // CreateEngine.
    assets_ = (dir_ / "lattice_assets").wstring();
    icu_ = (dir_ / "icudtl.dat").wstring();
    app_ = (dir_ / "app.so").wstring();
    LatticeDesktopEngineProperties properties{};
    properties.assets_path = assets_.c_str();
    properties.icu_data_path = icu_.c_str();
    properties.aot_library_path = app_.c_str();
    // An empty entrypoint makes CreateEngine use the default entry name.
    properties.entrypoint = "";
    testing::internal::CaptureStderr();
    *engine = CreateEngine(&properties);
    return testing::internal::GetCapturedStderr();
  }

  fs::path dir_;
  std::wstring assets_;
  std::wstring icu_;
  std::wstring app_;
};

TEST_F(EngineCreationTest, NamesEverythingThatIsMissingOnOneLine) {
  Engine* engine = nullptr;
  std::string error = Create(&engine);
  EXPECT_EQ(engine, nullptr);
  EXPECT_THAT(error, HasSubstr("Lattice engine: cannot start the application: "));
  EXPECT_THAT(error, HasSubstr("the assets folder"));
  EXPECT_THAT(error, HasSubstr("lattice_assets\" is missing"));
  EXPECT_THAT(error, HasSubstr("the ICU data file"));
  EXPECT_THAT(error, HasSubstr("icudtl.dat\" is missing"));
  EXPECT_THAT(error, HasSubstr("app.so\" is missing"));
  // The only newline must be the last character, so every problem shares a single line.
  EXPECT_EQ(error.find('\n'), error.size() - 1) << "exactly one line: " << error;
}

TEST_F(EngineCreationTest, ALibraryThatDoesNotLoadIsNamedWithTheReason) {
  fs::create_directories(dir_ / "lattice_assets");
  std::ofstream(dir_ / "icudtl.dat") << "icu";
  // A text file passes the existence check and fails at load time, which produces the "could not
  // be loaded" reason.
  std::ofstream(dir_ / "app.so") << "not a library";
  Engine* engine = nullptr;
  std::string error = Create(&engine);
  EXPECT_EQ(engine, nullptr);
  EXPECT_THAT(error, HasSubstr("app.so\" could not be loaded"));
  // With the assets folder and ICU file present, neither may appear in the message.
  EXPECT_THAT(error, Not(HasSubstr("assets folder")));
  EXPECT_THAT(error, Not(HasSubstr("ICU")));
}

TEST(EngineCreationNullTest, NoPropertiesNoEngine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateEngine(nullptr), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("no engine properties"));
  // Zero-filled properties leave all three paths null. The three "not given" problems then appear
  // in check order, joined by "; " and ending with ".".
  LatticeDesktopEngineProperties empty{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateEngine(&empty), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("no assets folder was given; no ICU data file was given; no application "
                        "library was given."));
}

}  // namespace
}  // namespace lattice_standin
