/*
 * Checks ProjectDescription in two ways. Parameterised cases check how the suffixes join plain,
 * trailing-separator and empty bases. Plain tests check the starting defaults, and that a copy
 * keeps the entry arguments and paths.
 */
#include "client_wrapper/project_description.h"

#include <gtest/gtest.h>

namespace lattice {
namespace {

// One base directory and the three paths it must yield.
struct PathCase {
  std::wstring base;
  std::wstring assets;
  std::wstring icu;
  std::wstring aot;
};

class ProjectPathsTest : public testing::TestWithParam<PathCase> {};

TEST_P(ProjectPathsTest, AppendsSuffixesToTheBaseAsGiven) {
  const PathCase& c = GetParam();
  ProjectDescription project(c.base);
  EXPECT_EQ(project.assets_path(), c.assets);
  EXPECT_EQ(project.icu_data_path(), c.icu);
  EXPECT_EQ(project.aot_library_path(), c.aot);
}

// The cases are a plain relative base, a base ending in a backslash, and an empty base.
INSTANTIATE_TEST_SUITE_P(
    Bases, ProjectPathsTest,
    testing::Values(
        PathCase{L"data", L"data\\lattice_assets", L"data\\icudtl.dat", L"data\\app.so"},
        // Nothing is normalised: a trailing separator stays doubled.
        PathCase{L"C:\\app\\data\\", L"C:\\app\\data\\\\lattice_assets",
                 L"C:\\app\\data\\\\icudtl.dat", L"C:\\app\\data\\\\app.so"},
        PathCase{L"", L"\\lattice_assets", L"\\icudtl.dat", L"\\app.so"}));

TEST(ProjectDescriptionTest, StartsWithDefaultEntryPointNoArgumentsAndZeroSettings) {
  ProjectDescription project(L"data");
  EXPECT_EQ(project.entrypoint(), "");
  EXPECT_TRUE(project.entrypoint_arguments().empty());
  EXPECT_EQ(project.engine_settings(), (ProjectDescription::EngineSettings{0, 0, 0}));
}

TEST(ProjectDescriptionTest, CopyKeepsArgumentsInOrder) {
  ProjectDescription project(L"data");
  // The empty last argument checks that empty strings are kept in place rather than dropped.
  project.set_entrypoint_arguments({"a", "b c", ""});
  const ProjectDescription copy = project;
  EXPECT_EQ(copy.entrypoint_arguments(), (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_EQ(copy.assets_path(), L"data\\lattice_assets");
}

}  // namespace
}  // namespace lattice
