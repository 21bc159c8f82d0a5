#include "gradle/generate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "gradle/init_script.h"
#include "record/dep_graph_summary.h"
#include "record/run_files.h"
#include "record/run_outputs.h"
#include "record/scan_root.h"
#include "record/stage.h"
#include "support/capture_writer.h"
#include "support/fake_gradle.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::CaptureWriter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::FakeGradleCall;
using testing::FakeGradleRepo;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using ::testing::StartsWith;

std::vector<StageTelemetry> StagesSince(size_t before) {
  std::vector<StageTelemetry> all = stageRecordsSnapshot();
  return {all.begin() + static_cast<ptrdiff_t>(before), all.end()};
}

// Runs the whole generation with the fake Gradle in repo's root as working directory.
struct Generation {
  Status status;
  std::string out;
  std::string log;
  std::vector<StageTelemetry> stages;
};
Generation Generate(const FakeGradleRepo& repo) {
  depGraphSummary() = DepGraphSummary{};
  const size_t before = stageRecordsSnapshot().size();
  ScopedChdir chdir(repo.root());
  ScopedProcessLog log;
  CaptureWriter out;
  Generation g{generateDependencyGraphs(out, gradleOptionsFromSettings()), "", "", {}};
  g.out = out.text();
  g.log = log.text();
  g.stages = StagesSince(before);
  return g;
}

TEST(GenerateDependencyGraphs, OneWorkerRunsEachFileWithoutPrefixAndCountsFailures) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
  const std::string a = repo.AddBuildFile("a/build.gradle");
  const std::string b = repo.AddBuildFile("b.x/build.gradle.kts");
  const std::string c = repo.AddBuildFile("c/build.gradle");
  repo.FailIn("b.x");

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status) << g.status.error().message();

  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_THAT(calls[0].args, ElementsAre("help", "--no-daemon"));
  for (size_t i = 1; i < calls.size(); ++i) {
    // Gradle's parallel mode left to the build with one worker; each run reports into a file
    // of its own.
    EXPECT_THAT(calls[i].args, Not(Contains(StartsWith("-Dorg.gradle.parallel"))));
    EXPECT_THAT(calls[i].args, Contains("-Dkelo.report=" + calls[i].cwd + "/kelo-gradle-file-" +
                                        std::to_string(i - 1) + ".report"));
    // One worker: no two runs overlap.
    EXPECT_GE(calls[i].start_ns, calls[i - 1].end_ns);
  }
  EXPECT_THAT(g.out, Not(HasSubstr("[thread-")));
  EXPECT_THAT(g.out, HasSubstr("gradle command failed for " + b + ": exit status 3\n"));

  auto stage = [](std::string path) {
    std::replace(path.begin(), path.end(), '.', '_');
    return "dep-graph-gen:" + path;
  };
  EXPECT_THAT(stage(b), HasSubstr("/b_x/build_gradle_kts"));
  EXPECT_EQ(g.log, "Scanning for build.gradle files in: " + repo.root() +
                       "\nFound 3 build.gradle files:\n  1. " + a + "\n  2. " + b + "\n  3. " + c +
                       "\n\nStarting Gradle dependency graph generation...\nStage " + stage(b) +
                       " failed: exit status 3\n\n--- Summary ---\nTotal files processed: 3\n"
                       "Successful: 2\nFailed: 1\n1 of 3 build files failed: the step does not "
                       "fail for that unless KELO_FAIL_ON_GRAPH_ERRORS=true\n\n"
                       "--- Failed build files ---\n"
                       "  b.x/build.gradle.kts: exit status 3\n"
                       "    Last output: failing on purpose\n");

  std::map<std::string, std::string> outcome;
  for (const StageTelemetry& s : g.stages) outcome[s.Stage] = s.ExitMessage;
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"gradle-warm-up", "success"},
                                                         {stage(a), "success"},
                                                         {stage(b), "error: exit status 3"},
                                                         {stage(c), "success"}}));

  const DepGraphSummary& s = depGraphSummary();
  EXPECT_EQ(s.TotalFiles, 3);
  EXPECT_EQ(s.Successful, 2);
  EXPECT_EQ(s.Failed, 1);
  EXPECT_EQ(s.Collected, 0);
  EXPECT_EQ(s.MaxWorkers, 1);
}

TEST(GenerateDependencyGraphs, SeveralWorkersPrefixByFileIndexAndStayWithinTheBound) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Set("KELO_USE_CPUS_NUM", " 2 ");
  std::vector<std::string> files;
  for (const char* dir : {"p0", "p1", "p2", "p3"}) {
    files.push_back(repo.AddBuildFile(std::string(dir) + "/build.gradle"));
    repo.SleepIn(dir, "0.3");
  }
  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status) << g.status.error().message();

  auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].args[0], "help");
  calls.erase(calls.begin());
  for (const FakeGradleCall& call : calls) {
    EXPECT_THAT(call.args, Contains("-Dorg.gradle.parallel=false"));
    int overlapping = 0;
    for (const FakeGradleCall& other : calls) {
      if (other.start_ns <= call.start_ns && call.start_ns < other.end_ns) ++overlapping;
    }
    EXPECT_LE(overlapping, 2);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string p = "[thread-" + std::to_string(i) + "] ";
    // Runs start in discovery order: the i-th file is the (i+1)-th run of four.
    EXPECT_THAT(g.out, HasSubstr(p + "[" + std::to_string(i + 1) +
                                 "/4] --- Processing: " + files[i] + " ---\n"));
    EXPECT_THAT(g.out, HasSubstr(p + "Successfully processed: " + files[i] + "\n"));
  }
  EXPECT_EQ(depGraphSummary().Successful, 4);
  EXPECT_EQ(depGraphSummary().MaxWorkers, 2);
  // Nothing follows the summary when no file failed.
  EXPECT_THAT(g.log, EndsWith("\nFailed: 0\n"));
}

// What Gradle prints when a build script fails to evaluate.
std::string GradleFailure(const std::string& project) {
  return "\nFAILURE: Build failed with an exception.\n\n* Where:\nBuild file '" + project +
         "/build.gradle' line: 7\n\n* What went wrong:\nA problem occurred evaluating project ':" +
         project +
         "'.\n> Could not find method annotationProcessor() for arguments [x:y:1.0] on object of "
         "type DefaultDependencyHandler.\n\n* Try:\nRun with --stacktrace option to get the "
         "stack trace.\n\nBUILD FAILED in 1s\n";
}

TEST(GenerateDependencyGraphs, DigestSaysWhatWentWrongForEachFailedFileInDiscoveryOrder) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Set("KELO_USE_CPUS_NUM", "2").Unset("KELO_GRADLE_MODE");
  for (const std::string dir : {"a", "b", "c", "d", "e"}) repo.AddBuildFile(dir + "/build.gradle");
  // a finishes last but stays first.
  repo.FailIn("a");
  repo.SleepIn("a", "0.5");
  repo.AddFile("a/fake-output", GradleFailure("a"));
  // b succeeds, though its output looks like a failure.
  repo.AddFile("b/fake-output", GradleFailure("b"));
  repo.FailIn("c");
  repo.AddFile("c/fake-output",
               "Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
               "\tat a.B.c(B.java:1)\nCaused by: java.io.IOException: disk full\n"
               "\tat x.Y.z(Y.java:3)\n\t... 2 more\n");
  // Megabytes of output before the failure block.
  repo.FailIn("d");
  std::string noise;
  while (noise.size() < 5'000'000) noise += "> Task :d:compileJava UP-TO-DATE, and more noise\n";
  repo.AddFile("d/fake-output", noise + GradleFailure("d"));
  repo.FailIn("e");
  // One run for a directory's two build files: one entry names both.
  repo.AddBuildFile("f/build.gradle");
  repo.AddBuildFile("f/build.gradle.kts");
  repo.FailIn("f");
  // What Gradle said shows no credentials of a URL it quotes.
  repo.AddBuildFile("g/build.gradle");
  repo.FailIn("g");
  repo.AddFile("g/fake-output",
               "Could not GET 'https://deployer:dEpl0yPw77@repo.example.com/x.pom'.\n");

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status) << g.status.error().message();
  const std::string method =
      "    > Could not find method annotationProcessor() for arguments [x:y:1.0] on object of "
      "type DefaultDependencyHandler.\n";
  EXPECT_THAT(g.log, EndsWith("\nFailed: 7\n7 of 8 build files failed: the step does not fail "
                              "for that unless KELO_FAIL_ON_GRAPH_ERRORS=true\n\n"
                              "--- Failed build files ---\n"
                              "  a/build.gradle: exit status 3\n"
                              "    What went wrong: A problem occurred evaluating project ':a'.\n" +
                              method +
                              "  c/build.gradle: exit status 3\n"
                              "    Last output: Caused by: java.io.IOException: disk full\n"
                              "  d/build.gradle: exit status 3\n"
                              "    What went wrong: A problem occurred evaluating project ':d'.\n" +
                              method +
                              "  e/build.gradle: exit status 3\n"
                              "    Last output: failing on purpose\n"
                              "  f/build.gradle, f/build.gradle.kts: exit status 3\n"
                              "    Last output: failing on purpose\n"
                              "  g/build.gradle: exit status 3\n"
                              "    Last output: Could not GET "
                              "'https://REDACTED@repo.example.com/x.pom'.\n"));
  std::vector<Finding> recorded;
  for (const Finding& f : recordedFindings()) {
    if (f.kind == Finding::Kind::kFailedBuildFile) recorded.push_back(f);
  }
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().cause,
            "exit status 3 (Could not GET 'https://REDACTED@repo.example.com/x.pom'.)");
  // Like the summary it goes through the process logger; the stages keep their texts.
  EXPECT_THAT(g.out, Not(HasSubstr("--- Failed build files ---")));
  for (const StageTelemetry& s : g.stages) {
    EXPECT_THAT(s.ExitMessage, ::testing::AnyOf("success", "error: exit status 3")) << s.Stage;
  }
}

// The record goes into the SBOM and the step summary: every kind shows a quoted URL without its
// credentials, with directories relative to the root; failed files stay in discovery order, the
// rest is sorted.
TEST(FindingsOf, MasksUrlCredentialsInEveryKindAndNamesDirectoriesBelowTheRoot) {
  const std::string url = "'https://deployer:dEpl0yPw77@repo.example.com/x.pom'";
  const std::string masked = "'https://REDACTED@repo.example.com/x.pom'";
  GenerationReport report;
  report.failed.push_back(
      FailedRun{{1}, "exit status 1", FailureCause{true, {"Could not resolve.", "> GET " + url}}});
  report.failed.push_back(FailedRun{{0}, "exit status 2 at " + url, {}});
  report.failed_without_build_file = {{"/r/lib", "Could not GET " + url + "\nmore"}};
  report.unresolved = {
      {Finding::Kind::kUnresolved, "/r", "runtimeClasspath", "a:b:1", "Could not GET " + url},
      {Finding::Kind::kUnresolved, "/r/lib", "compileClasspath", "", "boom"}};
  const std::vector<std::string> files = {"/r/a/build.gradle", "/r/b/build.gradle"};

  EXPECT_EQ(
      findingsOf(report, files, "/r"),
      (std::vector<Finding>{
          {Finding::Kind::kFailedBuildFile, "b/build.gradle", "", "",
           "exit status 1 (GET " + masked + ")"},
          {Finding::Kind::kFailedBuildFile, "a/build.gradle", "", "", "exit status 2 at " + masked},
          {Finding::Kind::kFailedProject, "lib", "", "", "Could not GET " + masked + "\nmore"},
          {Finding::Kind::kUnresolved, ".", "runtimeClasspath", "a:b:1", "Could not GET " + masked},
          {Finding::Kind::kUnresolved, "lib", "compileClasspath", "", "boom"}}));
}

// A file dependency keeps its path for reading and is named below the root when it lies there
// (".." resolved first); one of a project outside the root is dropped with it.
TEST(FactsBelowRoot, NamesDeclaredFilesBelowTheRootAndDropsThoseOfProjectsOutside) {
  GraphFacts facts;
  facts.projects = {{"g:a@1", ":", "g", "a", "1", "/r", ""},
                    {"g:o@1", ":o", "g", "o", "1", "/o", ""}};
  facts.files = {{"/r", "/r/libs/a.jar", "", {"compileClasspath"}},
                 {"/r/app", "/r/app/../libs/b.jar", "", {}},
                 {"/r/app", "/rx/c.jar", "", {}},
                 {"/r", "/opt/sdk/d.jar", "", {}},
                 {"/o", "/r/libs/a.jar", "", {}}};
  const GraphFacts below = factsBelowRoot(facts, "/r");
  EXPECT_EQ(below.projects[0].dir, ".");
  EXPECT_EQ(below.projects[1].dir, "");
  EXPECT_EQ(below.files,
            (std::vector<FileFacts>{{".", "/r/libs/a.jar", "libs/a.jar", {"compileClasspath"}},
                                    {"app", "/r/libs/b.jar", "libs/b.jar", {}},
                                    {"app", "/rx/c.jar", "", {}},
                                    {".", "/opt/sdk/d.jar", "", {}}}));
}

std::string StageOf(const std::string& kind, std::string path) {
  std::replace(path.begin(), path.end(), '.', '_');
  return kind + path;
}

// The entries of a list file, each ending in NUL.
std::string StrJoinNul(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text.append(entry).push_back('\0');
  return text;
}

bool HasArg(const FakeGradleCall& call, const std::string& arg) {
  return std::find(call.args.begin(), call.args.end(), arg) != call.args.end();
}

std::string ProjectDirOf(const FakeGradleCall& call) {
  auto it = std::find(call.args.begin(), call.args.end(), "--project-dir");
  return it == call.args.end() || it + 1 == call.args.end() ? "" : *(it + 1);
}

// Each build runs once and decides all its files: a project's own failure, a build that fails
// before its projects act (with and without knowing them), a file that is no project, a project
// without a build file, a buildSrc the build run did not reach. Only files outside any build,
// and that buildSrc after the build run, run on their own.
TEST(GenerateDependencyGraphs, BuildModeRunsEachBuildOnceAndDecidesAllItsFiles) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
  env.Unset("KELO_EXCLUDE_PATHS");
  env.Set("KELO_GRADLE_MODE", "build");
  const std::string r = repo.root();
  const std::string loose = repo.AddBuildFile("loose/build.gradle");  // in no build
  repo.AddFile("one/settings.gradle");
  repo.AddFile("one/fake-projects", ".\napp\nbare\nbad\n");  // sample is left out
  repo.FailIn("one/bad");  // a project without a build file whose task fails
  const std::string app = repo.AddBuildFile("one/app/build.gradle");
  repo.FailIn("one/app");
  repo.AddFile("one/bare/src.txt");  // configured from the root build file
  const std::string one = repo.AddBuildFile("one/build.gradle");
  const std::string build_src = repo.AddBuildFile("one/buildSrc/build.gradle");
  repo.AddFile("one/fake-buildsrc-not-reached");
  const std::string sample = repo.AddBuildFile("one/sample/build.gradle");
  repo.AddFile("three/settings.gradle");
  repo.AddFile("three/fake-settings-fail");  // the projects are never known
  const std::string three = repo.AddBuildFile("three/build.gradle");
  const std::string orphan = repo.AddBuildFile("three/orphan/build.gradle");
  repo.AddFile("two/settings.gradle.kts");
  repo.AddFile("two/fake-build-fail");  // fails after its projects are known
  const std::string two = repo.AddBuildFile("two/build.gradle.kts");
  const std::string x = repo.AddBuildFile("two/x/build.gradle");

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status) << g.status.error().message();

  // One worker and four planned runs: no warm-up; only buildSrc, which the build run left
  // without an outcome, runs again, right after it.
  const auto calls = repo.Calls();
  std::vector<std::string> dirs;
  for (const FakeGradleCall& call : calls) dirs.push_back(ProjectDirOf(call));
  EXPECT_THAT(dirs,
              ElementsAre(r + "/loose", r + "/one", r + "/one/buildSrc", r + "/three", r + "/two"));
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_FALSE(HasArg(calls[0], "--continue"));
  EXPECT_TRUE(HasArg(calls[1], "--continue"));
  // Projects resolve one at a time in a build run, whatever the worker count.
  EXPECT_TRUE(HasArg(calls[1], "-Dorg.gradle.parallel=false"));
  EXPECT_TRUE(HasArg(calls[1], "-Dkelo.buildReport=" + r + "/kelo-gradle-build-1.report"));
  EXPECT_FALSE(HasArg(calls[2], "--continue"));
  // Both runs graph buildSrc as the buildSrc of its build.
  EXPECT_TRUE(HasArg(calls[1], "-Dkelo.buildSrcOf=" + r + "/one"));
  EXPECT_TRUE(HasArg(calls[2], "-Dkelo.buildSrcOf=" + r + "/one"));
  EXPECT_FALSE(HasArg(calls[3], "-Dkelo.buildSrcOf=" + r + "/three"));
  // A build run acts in no directory another run owns, wherever it lies.
  EXPECT_TRUE(HasArg(calls[1], "-Dkelo.skipDirsFile=" + r + "/kelo-gradle-build-1.skip"));
  EXPECT_TRUE(HasArg(calls[1], "-Dkelo.scanRoot=" + r));
  EXPECT_EQ(
      testing::ReadFile(r + "/kelo-gradle-build-1.skip"),
      StrJoinNul({r + "/loose", r + "/three", r + "/three/orphan", r + "/two", r + "/two/x"}));
  EXPECT_FALSE(HasArg(calls[0], "-Dkelo.skipDirsFile=" + r + "/kelo-gradle-build-0.skip"));
  EXPECT_TRUE(testing::PathExists(r + "/one/bare/kelo-dep-graph.json"));
  EXPECT_FALSE(testing::PathExists(r + "/one/sample/kelo-dep-graph.json"));

  EXPECT_THAT(g.out,
              HasSubstr("\n[2/4] --- Processing build: " + r + "/one (4 build files) ---\n"));
  EXPECT_THAT(g.out, HasSubstr("gradle command failed for build " + r +
                               "/one: exit status 1\n"
                               "Failed in the build run: " +
                               app +
                               ": failing on purpose\\nin app\n"
                               "Covered by the build run: " +
                               one +
                               "\n"
                               "Not graphed by the build run: " +
                               build_src +
                               " (the build run did not reach buildSrc); it runs on its own\n"
                               "Not part of the build at " +
                               r + "/one: " + sample +
                               " (include it in the settings file, or give it a settings file of "
                               "its own)\nGraphed without a build file: " +
                               r + "/one/bare\nFailed without a build file: " + r +
                               "/one/bad: failing on purpose\\nin bad\n"));
  EXPECT_THAT(g.out,
              HasSubstr("Failed in the build run: " + orphan + ": settings failing on purpose\n"));
  EXPECT_THAT(g.out, HasSubstr("Failed in the build run: " + x + ": build failing on purpose\n"));
  // The digest: the project's own failure, then each broken build's files in one entry, then
  // the failed project without a build file, which counts as failed too.
  EXPECT_THAT(g.log, EndsWith("\n--- Summary ---\nTotal files processed: 8\nSuccessful: 3\n"
                              "Failed: 6\nSkipped: 1\n"
                              "Projects without a build file: 1 graphed, 1 failed\n"
                              "5 of 8 build files failed, and 1 project without a build file: "
                              "the step does not fail for that unless "
                              "KELO_FAIL_ON_GRAPH_ERRORS=true\n\n"
                              "--- Failed build files ---\n"
                              "  one/app/build.gradle: failing on purpose\n"
                              "  three/build.gradle, three/orphan/build.gradle: exit status 1\n"
                              "    What went wrong: settings failing on purpose\n"
                              "  two/build.gradle.kts, two/x/build.gradle: exit status 1\n"
                              "    What went wrong: build failing on purpose\n"
                              "  one/bad (a project without a build file): failing on purpose\n"));

  std::map<std::string, std::string> outcome;
  for (const StageTelemetry& st : g.stages) outcome[st.Stage] = st.ExitMessage;
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{
                         {StageOf("dep-graph-gen:", loose), "success"},
                         {StageOf("dep-graph-build:", r + "/one"), "error: exit status 1"},
                         {StageOf("dep-graph-gen:", build_src), "success"},
                         {StageOf("dep-graph-build:", r + "/three"), "error: exit status 1"},
                         {StageOf("dep-graph-build:", r + "/two"), "error: exit status 1"}}));
  EXPECT_EQ(depGraphSummary().TotalFiles, 8);
  EXPECT_EQ(depGraphSummary().Successful, 3);
  EXPECT_EQ(depGraphSummary().Failed, 6);
}

// A buildSrc costs no start of its own: the build run graphs it, as Gradle builds it there.
// A failure's message reaches the log whole when it is logged, and is held cut for the step
// summary, the SBOM and the annotations: within kHeldMessageBytes, between two UTF-8 characters,
// marked.
TEST(GenerateDependencyGraphs, FailureMessagesAreLoggedWholeAndHeldCut) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
  env.Unset("KELO_EXCLUDE_PATHS");
  env.Set("KELO_GRADLE_MODE", "build");
  // Characters of two bytes each: a cut at an odd byte count falls inside one.
  std::string app_message;
  std::string bare_message;
  std::string cause;
  for (int i = 0; i < 100000; ++i) {
    app_message += "\xc3\xa9";   // é
    bare_message += "\xc3\xbc";  // ü
    cause += "\xc3\xb1";         // ñ
  }
  repo.AddFile("settings.gradle");
  repo.AddFile("fake-projects", ".\napp\nbare\n");
  repo.AddBuildFile("build.gradle");
  const std::string app = repo.AddBuildFile("app/build.gradle");
  repo.AddFile("app/fake-fail", app_message);
  repo.AddFile("app/fake-unresolved", "compileClasspath\ta:b:1\t" + cause + "\n");
  repo.AddFile("bare/fake-fail", bare_message);

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status) << g.status.error().message();
  EXPECT_THAT(g.out, HasSubstr("Failed in the build run: " + app + ": " + app_message + "\n"));
  EXPECT_THAT(g.out, HasSubstr("Failed without a build file: " + repo.root() +
                               "/bare: " + bare_message + "\n"));

  std::map<std::string, std::string> held;  // by where the finding is
  for (const Finding& f : recordedFindings()) held[f.where] = f.cause;
  ASSERT_EQ(held.size(), 3u);
  for (const auto& [where, whole] : {std::pair{"app/build.gradle", app_message},
                                     std::pair{"bare", bare_message}, std::pair{"app", cause}}) {
    const std::string& kept = held[where];
    ASSERT_THAT(kept, EndsWith(std::string(kHeldCutMark))) << where;
    EXPECT_LE(kept.size(), kHeldMessageBytes) << where;
    EXPECT_GE(kept.size(), kHeldMessageBytes - 4) << where;
    const std::string prefix = kept.substr(0, kept.size() - kHeldCutMark.size());
    EXPECT_TRUE(whole.starts_with(prefix)) << where;
    EXPECT_EQ(prefix.size() % 2, 0u) << where << ": cut inside a character";
  }
  // A message within the bound is held as it is.
  EXPECT_EQ(heldMessage(std::string(kHeldMessageBytes, 'x')), std::string(kHeldMessageBytes, 'x'));
}

TEST(GenerateDependencyGraphs, BuildModeGraphsBuildSrcInTheBuildsOwnStart) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
  env.Unset("KELO_EXCLUDE_PATHS");
  env.Set("KELO_GRADLE_MODE", "build");
  const std::string r = repo.root();
  repo.AddFile("settings.gradle");
  repo.AddFile("fake-projects", ".\n");
  repo.AddBuildFile("build.gradle");
  const std::string build_src = repo.AddBuildFile("buildSrc/build.gradle");

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 1u) << g.out;
  EXPECT_TRUE(HasArg(calls[0], "-Dkelo.buildSrcOf=" + r));
  EXPECT_THAT(g.out, HasSubstr("Covered by the build run: " + build_src + "\n"));
  EXPECT_TRUE(testing::PathExists(r + "/buildSrc/kelo-dep-graph.json"));
  EXPECT_EQ(depGraphSummary().Successful, 2);
  EXPECT_EQ(depGraphSummary().Failed, 0);
}

// A wrapper that fails after Gradle wrote the graphs: in either mode the files count by their
// documents, with a warning, as the documents are uploaded either way. A document that was
// there before a failed run does not count.
TEST(GenerateDependencyGraphs, AWrapperFailingAfterTheGraphsCountsThemInEitherMode) {
  for (const char* mode : {"file", "build"}) {
    SCOPED_TRACE(mode);
    FakeGradleRepo repo;
    ScopedEnv env;
    env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
    env.Unset("KELO_EXCLUDE_PATHS");
    env.Set("KELO_GRADLE_MODE", mode);
    const std::string r = repo.root();
    const bool file_mode = std::string(mode) == "file";
    repo.AddFile("settings.gradle");
    const std::string top = repo.AddBuildFile("build.gradle");
    repo.AddBuildFile("app/build.gradle");
    repo.AddFile("fake-exit", "7");
    if (file_mode) {
      repo.AddBuildFile("old/build.gradle");
      repo.AddFile("old/kelo-dep-graph.json", "committed");
      repo.FailIn("old");
    }

    const Generation g = Generate(repo);
    ASSERT_TRUE(g.status);
    EXPECT_EQ(depGraphSummary().Successful, 2) << g.out;
    EXPECT_EQ(depGraphSummary().Failed, file_mode ? 1 : 0);
    EXPECT_THAT(g.out, HasSubstr(file_mode ? "Warning: ./gradlew failed with exit status 7 after "
                                             "writing the graph of " +
                                                 top + "; the graph counts\n"
                                           : "Warning: ./gradlew failed with exit status 7 after "
                                             "every project of the build acted; their graphs "
                                             "count\n"));
    EXPECT_EQ(testing::ReadFile(r + "/kelo-dep-graph.json"), R"({"directed":true})");
    if (file_mode) {
      EXPECT_THAT(g.log, HasSubstr("  old/build.gradle: exit status 3\n"));
      std::map<std::string, std::string> outcome;
      for (const StageTelemetry& st : g.stages) outcome[st.Stage] = st.ExitMessage;
      EXPECT_EQ(outcome[StageOf("dep-graph-gen:", top)], "success");
    }
  }
}

// Excluded build files are gone from discovery in either mode; in a build run their projects
// do not act either.
TEST(GenerateDependencyGraphs, ExcludePathsDropBuildFilesInEitherMode) {
  for (const char* mode : {"file", "build"}) {
    SCOPED_TRACE(mode);
    FakeGradleRepo repo;
    ScopedEnv env;
    env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
    env.Set("KELO_GRADLE_MODE", mode);
    env.Set("KELO_EXCLUDE_PATHS", " */src/test/resources/* ,,gen/*");
    const std::string r = repo.root();
    repo.AddFile("settings.gradle");
    const std::string top = repo.AddBuildFile("build.gradle");
    const std::string lib = repo.AddBuildFile("lib/build.gradle");
    repo.AddFile("lib/src/test/resources/fixture/settings.gradle");
    repo.AddBuildFile("lib/src/test/resources/fixture/build.gradle");
    repo.AddBuildFile("gen/build.gradle");
    repo.AddFile("fake-projects", ".\nlib\ngen\n");

    const Generation g = Generate(repo);
    ASSERT_TRUE(g.status);
    EXPECT_THAT(g.log, HasSubstr("Scanning for build.gradle files in: " + r + "\n" +
                                 "Excluded by KELO_EXCLUDE_PATHS: 2 build files\n"
                                 "Found 2 build.gradle files:\n  1. " +
                                 top + "\n  2. " + lib + "\n"));
    EXPECT_EQ(depGraphSummary().TotalFiles, 2);
    EXPECT_EQ(depGraphSummary().Successful, 2);
    EXPECT_FALSE(testing::PathExists(r + "/gen/kelo-dep-graph.json"));
    for (const FakeGradleCall& call : repo.Calls()) {
      EXPECT_THAT(ProjectDirOf(call), Not(HasSubstr("fixture")));
      if (std::string(mode) == "build") {
        EXPECT_TRUE(HasArg(call, "-Dkelo.skipDirsFile=" + r + "/kelo-gradle-build-0.skip"));
        EXPECT_EQ(testing::ReadFile(r + "/kelo-gradle-build-0.skip"),
                  r + "/gen" + '\0' + r + "/lib/src/test/resources/fixture" + '\0');
      }
    }
  }
}

// A report left by a killed earlier run never counts: when the run cannot even be prepared
// (a link planted in place of its own file), Gradle does not start and nothing is covered.
TEST(GenerateDependencyGraphs, AStaleReportNeverCounts) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
  env.Set("KELO_GRADLE_MODE", "build").Set("KELO_EXCLUDE_PATHS", "gen/*");
  const std::string r = repo.root();
  repo.AddFile("settings.gradle");
  const std::string top = repo.AddBuildFile("build.gradle");
  repo.AddBuildFile("gen/build.gradle");
  repo.AddFile("kelo-gradle-build-0.report", "project\t" + r + "\ngraphed\t" + r + "\n");
  std::filesystem::create_symlink(r + "/elsewhere", r + "/kelo-gradle-build-0.skip");

  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  EXPECT_TRUE(repo.Calls().empty());
  EXPECT_EQ(depGraphSummary().Successful, 0);
  EXPECT_EQ(depGraphSummary().Failed, 1);
  EXPECT_THAT(g.out, HasSubstr("Failed in the build run: " + top + ": "));
}

TEST(GenerateDependencyGraphs, BuildModeWarmsUpOnlyWhenRunsMayOverlap) {
  struct Case {
    std::string workers;
    std::vector<std::string> settings;
    bool warm_up;
  };
  const Case cases[] = {
      {"2", {"a/settings.gradle", "b/settings.gradle"}, true},
      {"2", {"settings.gradle"}, false},  // one build, one run
      {"1", {"a/settings.gradle", "b/settings.gradle"}, false},
  };
  for (const Case& c : cases) {
    FakeGradleRepo repo;
    ScopedEnv env;
    env.Unset("BITBUCKET_CLONE_DIR").Set("KELO_USE_CPUS_NUM", c.workers);
    env.Set("KELO_GRADLE_MODE", "build");
    for (const std::string& settings : c.settings) repo.AddFile(settings);
    const std::string a = repo.AddBuildFile("a/build.gradle");
    repo.AddBuildFile("b/build.gradle");
    const Generation g = Generate(repo);
    ASSERT_TRUE(g.status);
    const auto calls = repo.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].args[0] == "help", c.warm_up) << c.workers << " " << c.settings[0];
    // The warm-up is a stage of its own, so that the stage table accounts for its time.
    EXPECT_EQ(std::ranges::count(g.stages, std::string("gradle-warm-up"), &StageTelemetry::Stage),
              c.warm_up ? 1 : 0);
    EXPECT_EQ(depGraphSummary().Successful, 2);
    if (c.workers == "2" && c.settings.size() == 2) {
      // The prefix carries the discovery index of the build's first file.
      EXPECT_THAT(g.out, HasSubstr("[thread-0] Covered by the build run: " + a + "\n"));
    }
  }
}

// build.gradle and build.gradle.kts side by side are one project: one run, both counted by it.
TEST(GenerateDependencyGraphs, BothBuildFilesOfADirectoryRunOnceInEitherMode) {
  for (const char* mode : {"file", "build"}) {
    SCOPED_TRACE(mode);
    FakeGradleRepo repo;
    ScopedEnv env;
    env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Set("KELO_GRADLE_MODE", mode);
    const std::string groovy = repo.AddBuildFile("app/build.gradle");
    const std::string kotlin = repo.AddBuildFile("app/build.gradle.kts");
    repo.AddBuildFile("lib/build.gradle.kts");
    repo.FailIn("lib");
    const Generation g = Generate(repo);
    ASSERT_TRUE(g.status);
    std::vector<std::string> dirs;
    for (const FakeGradleCall& call : repo.Calls()) dirs.push_back(ProjectDirOf(call));
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), repo.root() + "/app"), 1);
    EXPECT_THAT(g.log,
                HasSubstr("One project, one run: " + kotlin + " counts with " + groovy + "\n"));
    EXPECT_EQ(depGraphSummary().TotalFiles, 3);
    EXPECT_EQ(depGraphSummary().Successful, 2);
    // app and lib, and in file mode the warm-up
    EXPECT_EQ(g.stages.size(), std::string_view(mode) == "file" ? 3u : 2u);
  }
}

// The wrapper's Gradle version, read once from the working directory, names the properties of
// every Gradle run of either mode: the runs of single files, build runs, and a buildSrc that a
// build run left to a run of its own.
TEST(GenerateDependencyGraphs, TheWrappersVersionNamesThePropertiesOfEveryRun) {
  for (const char* mode : {"file", "build"}) {
    SCOPED_TRACE(mode);
    FakeGradleRepo repo;
    ScopedEnv env;
    env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_OPTIONS");
    env.Set("KELO_GRADLE_MODE", mode);
    repo.AddFile(
        "gradle/wrapper/gradle-wrapper.properties",
        "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n");
    repo.AddBuildFile("app/build.gradle");
    repo.AddFile("one/settings.gradle");
    repo.AddFile("one/fake-projects", ".\n");
    repo.AddBuildFile("one/build.gradle");
    repo.AddBuildFile("one/buildSrc/build.gradle");
    repo.AddFile("one/fake-buildsrc-not-reached");
    ASSERT_TRUE(Generate(repo).status);
    size_t runs = 0;
    for (const FakeGradleCall& call : repo.Calls()) {
      if (call.args.front() == "help") continue;
      ++runs;
      SCOPED_TRACE(ProjectDirOf(call));
      EXPECT_TRUE(HasArg(call, "-Dorg.gradle.configuration-cache=false"));
      EXPECT_TRUE(HasArg(call, "-Dorg.gradle.unsafe.isolated-projects=false"));
      EXPECT_FALSE(HasArg(call, "-Dorg.gradle.unsafe.configuration-cache=false"));
      EXPECT_FALSE(HasArg(call, "-Dorg.gradle.isolated-projects=false"));
    }
    EXPECT_EQ(runs, 3u);
  }
}

TEST(GenerateDependencyGraphs, LogsTheConfigurationFiltersItPasses) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_MODE");
  env.Set("KELO_GRADLE_INCLUDE_CONFIGURATIONS", "");
  env.Set("KELO_GRADLE_EXCLUDE_CONFIGURATIONS", R"(.*"[Tt]est".*)");
  repo.AddBuildFile("build.gradle");
  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  EXPECT_THAT(g.log,
              HasSubstr("generation...\nConfiguration filter: leaving out configurations "
                        "matching KELO_GRADLE_EXCLUDE_CONFIGURATIONS=\".*\\\"[Tt]est\\\".*\"\n"
                        "\n--- Summary"));
}

TEST(GenerateDependencyGraphs, FileModeHintsAtBuildModeForSeveralFilesOfOneBuild) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM").Unset("KELO_GRADLE_MODE");
  repo.AddFile("settings.gradle");
  repo.AddBuildFile("build.gradle");
  repo.AddBuildFile("app/build.gradle");
  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  EXPECT_THAT(g.log, HasSubstr("generation...\nHint: 2 build files belong to the Gradle build at " +
                               repo.root() + "; KELO_GRADLE_MODE=build runs each build once\n"));
  EXPECT_EQ(repo.Calls().size(), 3u);  // warm-up and one run per file, as always
}

TEST(GenerateDependencyGraphs, WarmUpFailureDoesNotStopTheFiles) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  repo.AddBuildFile("build.gradle");
  repo.FailWarmUp();
  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  // Without a prefix the run's leading line feed ends the unterminated failure text.
  EXPECT_THAT(g.out,
              HasSubstr("gradle command failed: exit status 5 (in the warm-up run, "
                        "./gradlew help, before the build files)\n\n[1/1] --- Processing: "));
  EXPECT_EQ(depGraphSummary().Successful, 1);
  // Its row in the stage table says it failed; the run goes on all the same.
  ASSERT_FALSE(g.stages.empty());
  EXPECT_EQ(g.stages.front().Stage, "gradle-warm-up");
  EXPECT_EQ(g.stages.front().ExitMessage, "error: exit status 5");
}

// Gradle runs in the clone directory and is pointed at the init script where the run wrote it.
TEST(GenerateDependencyGraphs, BitbucketCloneDirIsTheRoot) {
  FakeGradleRepo repo;
  const std::string file = repo.AddBuildFile("build.gradle");
  testing::TempDir elsewhere;
  ScopedEnv env;
  env.Set("BITBUCKET_CLONE_DIR", repo.root()).Unset("KELO_USE_CPUS_NUM");
  depGraphSummary() = DepGraphSummary{};
  ScopedChdir chdir(elsewhere.path());
  ScopedProcessLog log;
  ASSERT_TRUE(dropEmbeddedFileToFS(".", kInitScriptName));
  CaptureWriter out;
  ASSERT_TRUE(generateDependencyGraphs(out, gradleOptionsFromSettings()));
  const auto calls = repo.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].cwd, repo.root());
  EXPECT_EQ(calls[1].args[3], elsewhere.path() + "/keloinit.gradle");
  EXPECT_TRUE(calls[1].init_found);
  EXPECT_EQ(registeredScanRoot(), repo.root());
  EXPECT_THAT(log.text(), HasSubstr("Scanning for build.gradle files in: " + repo.root() + "\n"));
  registerScanRoot("");
}

TEST(GenerateDependencyGraphs, NoBuildFileStartsNoGradleAndLeavesTheSummary) {
  FakeGradleRepo repo;
  ScopedEnv env;
  env.Unset("BITBUCKET_CLONE_DIR").Set("KELO_USE_CPUS_NUM", "3");
  const Generation g = Generate(repo);
  ASSERT_TRUE(g.status);
  EXPECT_TRUE(repo.Calls().empty());
  EXPECT_EQ(g.log, "Scanning for build.gradle files in: " + repo.root() +
                       "\nNo build.gradle files found in the repository\n\n--- Summary ---\n"
                       "Total files processed: 0\nSuccessful: 0\nFailed: 0\nNo build file was "
                       "processed: the step does not fail for that unless "
                       "KELO_FAIL_ON_GRAPH_ERRORS=true\n");
  EXPECT_TRUE(g.stages.empty());
  EXPECT_EQ(depGraphSummary().TotalFiles, 0);
  EXPECT_EQ(depGraphSummary().MaxWorkers, 0);
}

TEST(GenerateDependencyGraphs, UnreadableRootFailsTheStage) {
  testing::TempDir tmp;
  ScopedEnv env;
  env.Set("BITBUCKET_CLONE_DIR", tmp.Join("absent"));
  ScopedProcessLog log;
  CaptureWriter out;
  Status s = generateDependencyGraphs(out, gradleOptionsFromSettings());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to find build.gradle files: lstat " + tmp.Join("absent") +
                                     ": no such file or directory");
}

}  // namespace
}  // namespace kelo
