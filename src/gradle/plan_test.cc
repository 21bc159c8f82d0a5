#include "gradle/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/test_support.h"

namespace kelo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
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

struct DecideCase {
  std::string name;
  std::string report;  // the init script's report, as it writes it
  std::vector<std::string> dirs;
  std::string build_src_dir;
  std::vector<FileDecision> decisions;
  std::vector<std::string> nested = {};  // the run's nested builds
};
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class DecideBuildRunFiles : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideBuildRunFiles, OneOutcomePerFileFromTheReportAlone) {
  const DecideCase& c = GetParam();
  EXPECT_EQ(decideBuildRunFiles(parseBuildReport(c.report), c.dirs, c.build_src_dir,
                                "Could not compile build file", c.nested),
            c.decisions);
}

const FileDecision kOk{FileOutcome::kSucceeded, ""};
const FileDecision kNotReached{FileOutcome::kNotReached, "Could not compile build file"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideBuildRunFiles,
    ::testing::Values(
        DecideCase{"graphed, empty and failed projects",
                   "charset\tUTF-8\nbuild\t/r\nproject\t/r\nproject\t/r/a\nproject\t/r/b\n"
                   "graphed\t/r\nempty\t/r/a\nfailed\t/r/b\tno such module\n",
                   {"/r", "/r/a", "/r/b"},
                   "",
                   {kOk, kOk, {FileOutcome::kFailed, "no such module"}}},
        DecideCase{"a project that did not act, and a file of no project",
                   "build\t/r\nproject\t/r\nproject\t/r/a\ngraphed\t/r\n",
                   {"/r", "/r/a", "/r/sample"},
                   "",
                   {kOk, kNotReached, {FileOutcome::kSkipped, ""}}},
        DecideCase{"the build failed before its projects were known",
                   "charset\tUTF-8\n",
                   {"/r", "/r/a"},
                   "",
                   {kNotReached, kNotReached}},
        DecideCase{"a name the JVM cannot read fails, naming it",
                   "charset\tANSI_X3.4-1968\nbuild\t/r\nproject\t/r\ngraphed\t/r\n",
                   {"/r", "/r/\xc3\xa9t\xc3\xa9"},
                   "",
                   {kOk,
                    {FileOutcome::kFailed,
                     "Gradle cannot read the name of /r/\xc3\xa9t\xc3\xa9: its JVM reads file "
                     "names as ANSI_X3.4-1968; run the agent with a UTF-8 locale "
                     "(LC_ALL=C.UTF-8)"}}},
        // buildSrc reported by the build run counts like any project, failed ones included.
        DecideCase{"buildSrc graphed and failed within the build run",
                   "build\t/r\nproject\t/r\nbuild\t/r/buildSrc\nproject\t/r/buildSrc\ngraphed\t/r\n"
                   "failed\t/r/buildSrc\tCould not resolve all dependencies\n",
                   {"/r/buildSrc", "/r"},
                   "/r/buildSrc",
                   {{FileOutcome::kFailed, "Could not resolve all dependencies"}, kOk}},
        // Only buildSrc falls back to a run of its own, and says why.
        DecideCase{"buildSrc left without an outcome by a build that failed first",
                   "charset\tUTF-8\n",
                   {"/r/buildSrc", "/r"},
                   "/r/buildSrc",
                   {{FileOutcome::kRunAlone,
                     "the build failed before buildSrc was graphed: Could not compile build file"},
                    kNotReached}},
        DecideCase{"buildSrc not reached by a build that acted",
                   "build\t/r\nproject\t/r\ngraphed\t/r\n",
                   {"/r/buildSrc", "/r"},
                   "/r/buildSrc",
                   {{FileOutcome::kRunAlone, "the build run did not reach buildSrc"}, kOk}},
        DecideCase{"buildSrc's project known but not acting",
                   "build\t/r\nproject\t/r\nproject\t/r/buildSrc\ngraphed\t/r\n",
                   {"/r/buildSrc", "/r"},
                   "/r/buildSrc",
                   {{FileOutcome::kRunAlone, "its project did not act"}, kOk}},
        // Without a buildSrc of the run's, a directory named so is an ordinary project.
        DecideCase{"a directory named buildSrc that is no buildSrc of the run",
                   "build\t/r\nproject\t/r\ngraphed\t/r\n",
                   {"/r/buildSrc", "/r"},
                   "",
                   {{FileOutcome::kSkipped, ""}, kOk}},
        // A nested build graphed in the run counts as the run's own projects do; one the run
        // left alone, or that never listed its projects, runs on its own; /r/n/x is the deepest.
        DecideCase{
            "nested builds graphed, failed and left out of the start",
            "build\t/r\nproject\t/r\nbuild\t/r/n\nproject\t/r/n\nproject\t/r/n/a\n"
            "graphed\t/r\n"
            "graphed\t/r/n\nfailed\t/r/n/a\tbroken\n"
            "alone\t/r/api\tits directory is a project of the build at /r too\n",
            {"/r", "/r/n", "/r/n/a", "/r/n/b", "/r/api/impl", "/r/n/x/y"},
            "",
            {kOk,
             kOk,
             {FileOutcome::kFailed, "broken"},
             {FileOutcome::kSkipped, ""},
             {FileOutcome::kRunAlone, "its directory is a project of the build at /r too"},
             {FileOutcome::kRunAlone, "the nested build at /r/n/x did not run in this start"}},
            {"/r/api", "/r/n", "/r/n/x"}},
        // A nested build that failed to configure fails its projects with its own cause, not the
        // run's first; a directory that is none of its projects is still skipped.
        DecideCase{"a nested build that failed to configure",
                   "build\t/r\nproject\t/r\nbuild\t/r/n\nproject\t/r/n\nproject\t/r/n/a\n"
                   "graphed\t/r\nbuild-failed\t/r/n\tA problem occurred configuring project "
                   "':n'.\n",
                   {"/r", "/r/n", "/r/n/a", "/r/n/sample", "/r/m"},
                   "",
                   {kOk,
                    {FileOutcome::kFailed, "A problem occurred configuring project ':n'."},
                    {FileOutcome::kFailed, "A problem occurred configuring project ':n'."},
                    {FileOutcome::kSkipped, ""},
                    {FileOutcome::kRunAlone, "the nested build at /r/m did not run in this start"}},
                   {"/r/n", "/r/m"}},
        // A nested build may list its projects before the run's own build fails.
        DecideCase{"nested builds of a build that failed first",
                   "charset\tUTF-8\nbuild\t/r/m\nproject\t/r/m\n",
                   {"/r", "/r/n", "/r/m", "/r/other"},
                   "",
                   {kNotReached,
                    {FileOutcome::kRunAlone,
                     "the build failed before the nested build at /r/n was graphed: Could not "
                     "compile build file"},
                    kNotReached,
                    kNotReached},
                   {"/r/n", "/r/m"}}));

// The configuration cache and isolated projects are switched off under the names the wrapper's
// Gradle reads, and no other: an older name on a line that deprecates it would print a warning.
TEST(GradleFeatureOffProperties, NamesWhatTheWrappersGradleReads) {
  const std::string cc = "-Dorg.gradle.configuration-cache=false";
  const std::string unsafe_cc = "-Dorg.gradle.unsafe.configuration-cache=false";
  const std::string unsafe_ip = "-Dorg.gradle.unsafe.isolated-projects=false";
  const std::string ip = "-Dorg.gradle.isolated-projects=false";
  const std::vector<std::string> all = {cc, unsafe_cc, unsafe_ip, ip};
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", all},  // no wrapper, or one that names no version
      {"nightly", all},
      {"4.4.1", {}},
      {"6.5.1", {}},
      {"6.6", {unsafe_cc}},
      {"6.9.4", {unsafe_cc}},
      {"7.0", {unsafe_cc, unsafe_ip}},
      {"8.0-rc-1", {unsafe_cc, unsafe_ip}},
      {"8.0.2", {unsafe_cc, unsafe_ip}},
      {"8.1", {cc, unsafe_ip}},
      {"8.14.3", {cc, unsafe_ip}},
      {"9.6.1", {cc, unsafe_ip}},
      {"9.7-milestone-1", {cc, ip}},
      {"9.10.0", {cc, ip}},
      {"10", {cc, ip}},
  };
  for (const auto& [version, properties] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(gradleFeatureOffProperties(version), properties);
  }
  // In place among the other properties, in a run of a build file and in a build run.
  const std::vector<std::string> file_args =
      depGraphArgs("/r/build.gradle", "/w/keloinit.gradle", true, {}, {}, {}, "8.5");
  EXPECT_THAT(
      std::vector<std::string>(file_args.begin() + 7, file_args.end()),
      ElementsAre("-Dorg.gradle.console=plain", "-Dorg.gradle.vfs.watch=false", cc, unsafe_ip,
                  "-Dorg.gradle.warning.mode=summary", "-Dkelo.documentName=kelo-dep-graph.json"));
  BuildRun run{"/r", {"/r/build.gradle"}, {}, "/w/r.report", "/w/r.skip"};
  run.gradle_version = "6.9";
  EXPECT_THAT(buildRunArgs(run, "/w/keloinit.gradle", {}), Contains(unsafe_cc));
  EXPECT_THAT(buildRunArgs(run, "/w/keloinit.gradle", {}), Not(Contains(cc)));
}

// What each run passes, in order: its own properties, then the configuration filters and the
// artifact request, then the job's extra options last, so that they may override ours.
TEST(RunArgs, EachRunsArgumentsInOrder) {
  GradleOptions all;
  all.extra_options = {"--offline", "-Pa=b c"};
  all.include_configurations = R"(it's "(compile|runtime)Classpath" $HOME)";
  all.exclude_configurations = ".*[Tt]est.*";
  all.exclude_paths = " gen/*,legacy/* ";
  all.artifact_files = true;
  const std::vector<std::string> common = {
      "-Dorg.gradle.console=plain", "-Dorg.gradle.vfs.watch=false",
      "-Dorg.gradle.warning.mode=summary"};  // with the 4.4.1 wrapper: no feature switches
  const std::string document = "-Dkelo.documentName=kelo-dep-graph.json";
  BuildRun run{"/r", {"/r/build.gradle", "/r/a/build.gradle"}, {}, "/w/b.report", "/w/b.skip"};
  run.gradle_version = "4.4.1";
  BuildRun full = run;
  full.skip_dirs = {"/r/x"};
  full.scan_root = "/r";
  full.build_src_of = "/r";
  full.nested_builds = {"/r/n"};
  full.nested_file = "/w/b.nested";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), common.begin(), common.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::string> file_head = {"./gradlew", "keloGradleDepGraph", "--no-daemon",
                                              "-I",        "/w/keloinit.gradle", "--project-dir",
                                              "/r/a"};
  const std::vector<std::string> build_head = {"./gradlew", "keloGradleDepGraph", "--no-daemon",
                                               "-I",        "/w/keloinit.gradle", "--project-dir",
                                               "/r",        "--continue"};
  const Case cases[] = {
      {"warm-up",
       warmUpArgs(all.extra_options),
       {"./gradlew", "help", "--no-daemon", "--offline", "-Pa=b c"}},
      {"a file, alone, with no setting",
       depGraphArgs("/r/a/build.gradle", "/w/keloinit.gradle", true, {}, {}, {}, "4.4.1"),
       with(file_head, {document})},
      {"a file beside others, with every setting",
       depGraphArgs("/r/a/build.gradle", "/w/keloinit.gradle", false, all, "/w/f.report", "/r",
                    "4.4.1"),
       with(file_head,
            {"-Dorg.gradle.parallel=false", "-Dkelo.report=/w/f.report", "-Dkelo.buildSrcOf=/r",
             document, "-Dkelo.includeConfigurations=" + all.include_configurations,
             "-Dkelo.excludeConfigurations=.*[Tt]est.*", "-Dkelo.artifactFiles=true", "--offline",
             "-Pa=b c"})},
      {"a build, with no setting", buildRunArgs(run, "/w/keloinit.gradle", {}),
       with(build_head,
            {"-Dorg.gradle.parallel=false", "-Dkelo.buildReport=/w/b.report", document})},
      {"a build with every part, with every setting", buildRunArgs(full, "/w/keloinit.gradle", all),
       with(build_head,
            {"-Dorg.gradle.parallel=false", "-Dkelo.buildReport=/w/b.report",
             "-Dkelo.skipDirsFile=/w/b.skip", "-Dkelo.scanRoot=/r", "-Dkelo.buildSrcOf=/r",
             "-Dkelo.nestedBuildsFile=/w/b.nested", "-Dkelo.excludePaths= gen/*,legacy/* ",
             document, "-Dkelo.includeConfigurations=" + all.include_configurations,
             "-Dkelo.excludeConfigurations=.*[Tt]est.*", "-Dkelo.artifactFiles=true", "--offline",
             "-Pa=b c"})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, c.expected) << c.name;
  // A blank exclude setting passes nothing.
  GradleOptions blank;
  blank.exclude_paths = "  ";
  EXPECT_THAT(buildRunArgs(run, "/w/keloinit.gradle", blank),
              Not(Contains(::testing::StartsWith("-Dkelo.excludePaths"))));
}

}  // namespace
}  // namespace kelo
