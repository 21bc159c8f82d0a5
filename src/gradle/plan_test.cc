#include "gradle/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/test_support.h"

namespace kelo {
namespace {

using testing::TempDir;

struct PlanCase {
  std::string name;
  std::string root;
  std::set<std::string> settings_dirs;
  std::vector<std::string> files;
  std::vector<PlannedRun> runs;
  std::vector<std::string> excluded = {};
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanGradleRuns : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanGradleRuns, GroupsFilesByTheirNearestBuildRoot) {
  const PlanCase& c = GetParam();
  std::vector<std::string> asked;
  const auto has_settings = [&](const std::string& dir) {
    asked.push_back(dir);
    return c.settings_dirs.contains(dir);
  };
  EXPECT_EQ(planGradleRuns(c.files, c.root, GradleMode::kBuild, has_settings, c.excluded), c.runs);
  // Each directory is asked about once, and none above the root.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size());
  std::string top = c.root;
  while (top.size() > 1 && top.ends_with('/')) top.pop_back();
  for (const std::string& dir : asked) {
    EXPECT_TRUE(dir == top || dir.starts_with(top == "/" ? "/" : top + "/")) << dir;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlanGradleRuns,
    ::testing::Values(
        PlanCase{"one build",
                 "/r",
                 {"/r"},
                 {"/r/app/build.gradle", "/r/build.gradle", "/r/lib/build.gradle.kts"},
                 {{"/r", {0, 1, 2}}}},
        PlanCase{"no settings: every file on its own",
                 "/r",
                 {},
                 {"/r/a/build.gradle", "/r/build.gradle"},
                 {{"", {0}}, {"", {1}}}},
        // A build below another one's is graphed in that one's start, however deep.
        PlanCase{"a nested build joins the outer build's run",
                 "/r",
                 {"/r", "/r/b/inner"},
                 {"/r/a/build.gradle", "/r/b/inner/build.gradle", "/r/b/inner/x/build.gradle",
                  "/r/build.gradle"},
                 {{"/r", {0, 1, 2, 3}, {}, "", {"/r/b/inner"}}}},
        PlanCase{"builds nested twice, the middle one without a file, join the outermost",
                 "/r",
                 {"/r", "/r/a", "/r/a/b", "/r/c"},
                 {"/r/a/b/build.gradle", "/r/build.gradle", "/r/c/build.gradle"},
                 {{"/r", {0, 1, 2}, {}, "", {"/r/a/b", "/r/c"}}}},
        PlanCase{"the buildSrc of a nested build keeps a run of its own",
                 "/r",
                 {"/r", "/r/n"},
                 {"/r/build.gradle", "/r/n/build.gradle", "/r/n/buildSrc/build.gradle"},
                 {{"/r", {0, 1}, {"/r/n/buildSrc"}, "", {"/r/n"}},
                  {"/r/n", {2}, {"/r", "/r/n"}, "/r/n"}}},
        PlanCase{"file outside any build between builds",
                 "/r",
                 {"/r/one", "/r/two"},
                 {"/r/loose/build.gradle", "/r/one/build.gradle", "/r/two/build.gradle",
                  "/r/one/sub/build.gradle"},
                 {{"", {0}},
                  {"/r/one", {1, 3}, {"/r/loose", "/r/two"}},
                  {"/r/two", {2}, {"/r/loose", "/r/one", "/r/one/sub"}}}},
        // A settings file above the scan root is Gradle's to find, not ours.
        PlanCase{"settings above the root are not looked at",
                 "/r/sub",
                 {"/r"},
                 {"/r/sub/build.gradle"},
                 {{"", {0}}}},
        PlanCase{"root with a trailing slash", "/r/", {"/r"}, {"/r/build.gradle"}, {{"/r", {0}}}},
        PlanCase{"both build files of one directory: one run in or outside a build",
                 "/r",
                 {"/r/b"},
                 {"/r/a/build.gradle", "/r/a/build.gradle-x/build.gradle", "/r/a/build.gradle.kts",
                  "/r/b/build.gradle", "/r/b/build.gradle.kts"},
                 {{"", {0, 2}}, {"", {1}}, {"/r/b", {3, 4}, {"/r/a", "/r/a/build.gradle-x"}}}},
        // Gradle builds buildSrc in the start of the build it serves: the build run covers it.
        // A buildSrc of a build with nothing else to run runs on its own; a directory named
        // buildSrc below a subproject is no buildSrc.
        PlanCase{"buildSrc joins its build's run, or runs on its own",
                 "/r",
                 {"/r", "/r/n"},
                 {"/r/buildSrc/build.gradle", "/r/buildSrc/x/build.gradle", "/r/build.gradle",
                  "/r/n/buildSrc/build.gradle", "/r/sub/buildSrc/build.gradle"},
                 {{"/r", {0, 1, 2, 4}, {"/r/n/buildSrc"}, "/r"}, {"", {3}, {}, "/r/n"}}},
        PlanCase{"buildSrc and build.gradle.kts of the build's first file",
                 "/r",
                 {"/r"},
                 {"/r/build.gradle.kts", "/r/buildSrc/build.gradle.kts"},
                 {{"/r", {0, 1}, {}, "/r"}}},
        // A buildSrc with settings of its own is still its build's buildSrc, all its projects;
        // with nothing else to run it is a build run of its own.
        PlanCase{"buildSrc with settings of its own joins its build's run",
                 "/r",
                 {"/r", "/r/buildSrc"},
                 {"/r/buildSrc/build.gradle", "/r/buildSrc/sub/build.gradle", "/r/build.gradle"},
                 {{"/r", {0, 1, 2}, {}, "/r"}}},
        PlanCase{"buildSrc with settings of its own and nothing else to run",
                 "/r",
                 {"/r", "/r/buildSrc"},
                 {"/r/buildSrc/build.gradle", "/r/buildSrc/sub/build.gradle"},
                 {{"/r/buildSrc", {0, 1}, {}, "/r"}}},
        PlanCase{"a build named buildSrc below a directory without settings is no buildSrc",
                 "/r",
                 {"/r/x/buildSrc"},
                 {"/r/x/buildSrc/build.gradle", "/r/x/build.gradle"},
                 {{"/r/x/buildSrc", {0}, {"/r/x"}}, {"", {1}}}},
        PlanCase{"the file system root",
                 "/",
                 {"/"},
                 {"/build.gradle", "/x/build.gradle"},
                 {{"/", {0, 1}}}},
        // Ownership: every build-file directory has one run, or none when excluded, and a
        // build run is told every directory it does not own, wherever it lies.
        // Whether the outer settings include the nested build's directory is Gradle's to tell.
        PlanCase{"a nested build that the outer settings may include too",
                 "/r",
                 {"/r", "/r/api"},
                 {"/r/api/build.gradle", "/r/api/impl/build.gradle", "/r/build.gradle"},
                 {{"/r", {0, 1, 2}, {}, "", {"/r/api"}}}},
        PlanCase{"a project directory set to a file outside any build",
                 "/r",
                 {"/r/service"},
                 {"/r/common/build.gradle", "/r/service/build.gradle"},
                 {{"", {0}}, {"/r/service", {1}, {"/r/common"}}}},
        PlanCase{"excluded directories belong to no run; a kept file keeps its directory",
                 "/r",
                 {"/r", "/r/m1/src/test/resources/fixture"},
                 {"/r/build.gradle", "/r/legacy/build.gradle.kts"},
                 {{"/r", {0, 1}, {"/r/legacy/sub", "/r/m1/src/test/resources/fixture"}}},
                 {"/r/legacy/build.gradle", "/r/legacy/sub/build.gradle",
                  "/r/m1/src/test/resources/fixture/build.gradle"}},
        PlanCase{"build.gradle and build.gradle.kts of one directory: one owner",
                 "/r",
                 {"/r", "/r/b"},
                 {"/r/a/build.gradle", "/r/a/build.gradle.kts", "/r/b/build.gradle"},
                 {{"/r", {0, 1, 2}, {}, "", {"/r/b"}}}}));

TEST(PlanGradleRuns, FileModeRunsEachDirectoryOnItsOwn) {
  const std::set<std::string> settings = {"/r", "/r/x/buildSrc", "/r/y", "/r/y/buildSrc"};
  const auto runs = planGradleRuns(
      {"/r/a/build.gradle", "/r/build.gradle", "/r/build.gradle.kts", "/r/buildSrc/build.gradle",
       "/r/x/buildSrc/build.gradle", "/r/y/buildSrc/build.gradle"},
      "/r", GradleMode::kFile, [&](const std::string& dir) { return settings.contains(dir); });
  // A buildSrc run knows the build it serves, settings of its own or not; a build named buildSrc
  // whose directory above has no settings serves none.
  EXPECT_EQ(runs,
            (std::vector<PlannedRun>{
                {"", {0}}, {"", {1, 2}}, {"", {3}, {}, "/r"}, {"", {4}}, {"", {5}, {}, "/r/y"}}));
}

TEST(NestedBuildOf, TheDeepestAtOrAbove) {
  const std::vector<std::string> nested = {"/r/a", "/r/a/b", "/r/ab"};
  EXPECT_EQ(nestedBuildOf("/r/a", nested), "/r/a");
  EXPECT_EQ(nestedBuildOf("/r/a/b/c", nested), "/r/a/b");
  EXPECT_EQ(nestedBuildOf("/r/abc", nested), "");
  EXPECT_EQ(nestedBuildOf("/r/ab/c", nested), "/r/ab");
  EXPECT_EQ(nestedBuildOf("/r", nested), "");
}

TEST(HasSettingsFile, EitherNameAsARegularFile) {
  TempDir tmp;
  tmp.WriteFile("groovy/settings.gradle", "");
  tmp.WriteFile("kotlin/settings.gradle.kts", "");
  tmp.MakeDir("dir-named-settings/settings.gradle");
  tmp.WriteFile("none/build.gradle", "");
  EXPECT_TRUE(hasSettingsFile(tmp.Join("groovy")));
  EXPECT_TRUE(hasSettingsFile(tmp.Join("kotlin")));
  EXPECT_FALSE(hasSettingsFile(tmp.Join("dir-named-settings")));
  EXPECT_FALSE(hasSettingsFile(tmp.Join("none")));
}

}  // namespace
}  // namespace kelo
