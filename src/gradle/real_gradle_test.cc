// Runs the installed Gradle (Debian's 4.4.1) over the fixture builds in tests/fixtures, which
// resolve from Debian's local Maven repository. Each run takes several seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "gradle/discovery.h"
#include "gradle/generate.h"
#include "gradle/init_script.h"
#include "gradle/runner.h"
#include "record/dep_graph_summary.h"
#include "record/run_outputs.h"
#include "sbom/cyclonedx.h"
#include "sbom/outputs.h"
#include "support/capture_writer.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::CaptureWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using testing::PathExists;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using ::testing::StartsWith;
using testing::TempDir;

using Links = std::set<std::pair<std::string, std::string>>;

// A graph document read back: node ids with their "direct" mark, and the links.
struct Graph {
  std::map<std::string, bool> nodes;
  Links links;
};

// Copies a fixture build into dir/name with the init script beside it; Gradle keeps its caches
// in the temp dir too.
std::string PrepareFixture(const TempDir& tmp, const std::string& fixture, ScopedEnv& env) {
  const std::string root = tmp.Join(fixture);
  std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/" + fixture, root,
                        std::filesystem::copy_options::recursive);
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  ScopedProcessLog log;
  EXPECT_TRUE(dropEmbeddedFileToFS(root, kInitScriptName));
  return root;
}

// Parses a document and checks its shape: members and their order, unique node ids, links
// between nodes, grouped by source in node order, none twice.
Graph ReadGraph(const std::string& path) {
  Graph g;
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "not compact: " << text;
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("directed", "multigraph", "graph", "nodes", "links"));
  EXPECT_EQ(doc["directed"], true);
  EXPECT_EQ(doc["multigraph"], false);
  EXPECT_TRUE(doc["graph"].is_object() && doc["graph"].empty());

  std::vector<std::string> order;
  for (const auto& node : doc["nodes"]) {
    std::vector<std::string> node_keys;
    for (const auto& [key, value] : node.items()) node_keys.push_back(key);
    const std::string id = node["id"];
    if (node.contains("direct")) {
      EXPECT_THAT(node_keys, ElementsAre("id", "direct")) << id;
      EXPECT_EQ(node["direct"], true) << id;
    } else {
      EXPECT_THAT(node_keys, ElementsAre("id"));
    }
    EXPECT_TRUE(g.nodes.emplace(id, node.contains("direct")).second) << "node twice: " << id;
    order.push_back(id);
  }
  size_t group = 0;
  for (const auto& link : doc["links"]) {
    std::vector<std::string> link_keys;
    for (const auto& [key, value] : link.items()) link_keys.push_back(key);
    EXPECT_THAT(link_keys, ElementsAre("source", "target"));
    const std::string source = link["source"], target = link["target"];
    EXPECT_TRUE(g.nodes.contains(source) && g.nodes.contains(target)) << source << " " << target;
    while (group < order.size() && order[group] != source) ++group;
    EXPECT_LT(group, order.size()) << "link out of node order: " << source;
    EXPECT_TRUE(g.links.emplace(source, target).second) << "link twice: " << source;
  }
  return g;
}

TEST(RealGradleGraphs, SingleProjectWithTransitiveDependenciesAndAConflict) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS");
  const std::string root = PrepareFixture(tmp, "gradle-single", env);
  CaptureWriter out;
  ASSERT_TRUE(runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(), out))
      << out.text();
  EXPECT_THAT(out.text(), HasSubstr("\n All dependencies resolved successfully.\n"));

  const Graph g = ReadGraph(root + "/kelo-dep-graph.json");
  // junit asks for hamcrest "debian"; the direct 2.2 is selected and junit's link points to it.
  EXPECT_EQ(g.nodes, (std::map<std::string, bool>{{"junit:junit@4.13.2", true},
                                                  {"org.hamcrest:hamcrest@2.2", true},
                                                  {"org.slf4j:slf4j-jdk14@1.7.32", true},
                                                  {"org.slf4j:slf4j-api@debian", false}}));
  EXPECT_EQ(g.links, (Links{{"junit:junit@4.13.2", "org.hamcrest:hamcrest@2.2"},
                            {"org.slf4j:slf4j-jdk14@1.7.32", "org.slf4j:slf4j-api@debian"}}));
}

// A build that turns Gradle's warnings into failures is still graphed: the command line's
// warning mode beats the build's gradle.properties on the Gradle lines that know the property,
// and Gradle 4.4 ignores it.
TEST(RealGradleGraphs, WarningModeFailInTheBuildsPropertiesIsOverridden) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  env.Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  const std::string root = PrepareFixture(tmp, "gradle-single", env);
  const std::string properties = ReadFile(root + "/gradle.properties");
  ASSERT_TRUE(
      WriteWholeFile(root + "/gradle.properties", properties + "org.gradle.warning.mode=fail\n"));
  CaptureWriter out;
  ASSERT_TRUE(runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(), out))
      << out.text();
  EXPECT_THAT(
      out.text(),
      HasSubstr(" -Dorg.gradle.warning.mode=summary -Dkelo.documentName=kelo-dep-graph.json\n"));
  EXPECT_THAT(out.text(), HasSubstr("\n All dependencies resolved successfully.\n"));
  EXPECT_EQ(ReadGraph(root + "/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"junit:junit@4.13.2", true},
                                         {"org.hamcrest:hamcrest@2.2", true},
                                         {"org.slf4j:slf4j-jdk14@1.7.32", true},
                                         {"org.slf4j:slf4j-api@debian", false}}));
}

// The init script's settings come from the agent's command line alone: the systemProp.kelo.* of
// a repository's gradle.properties, which Gradle makes system properties of the build, neither
// leave every configuration out nor send the run's report elsewhere.
TEST(RealGradleGraphs, TheRepositorysSystemPropertiesDoNotSteerTheInitScript) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  env.Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  const std::string root = PrepareFixture(tmp, "gradle-single", env);
  const std::string elsewhere = tmp.Join("elsewhere.report");
  const std::string properties = ReadFile(root + "/gradle.properties");
  ASSERT_TRUE(WriteWholeFile(root + "/gradle.properties",
                             properties + "systemProp.kelo.excludeConfigurations=.*\n" +
                                 "systemProp.kelo.buildReport=" + elsewhere + "\n"));
  CaptureWriter out;
  ASSERT_TRUE(runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(), out))
      << out.text();
  EXPECT_EQ(ReadGraph(root + "/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"junit:junit@4.13.2", true},
                                         {"org.hamcrest:hamcrest@2.2", true},
                                         {"org.slf4j:slf4j-jdk14@1.7.32", true},
                                         {"org.slf4j:slf4j-api@debian", false}}));
  EXPECT_FALSE(PathExists(elsewhere));
}

TEST(RealGradleGraphs, MultiProjectRootAndSubprojectEachWriteTheirOwn) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS");
  TempDir other;
  const std::string root = PrepareFixture(tmp, "gradle-multi", env);
  const std::string sub_root = PrepareFixture(other, "gradle-multi", env);
  // Two copies of the build, one run each, side by side.
  CaptureWriter root_out, sub_out;
  Status root_run, sub_run;
  {
    std::jthread a([&] {
      root_run = runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(),
                                   root_out);
    });
    std::jthread b([&] {
      sub_run = runGradleDepGraph("", sub_root + "/app/build.gradle", sub_root,
                                  gradleOptionsFromSettings(), sub_out);
    });
  }
  ASSERT_TRUE(root_run) << root_out.text();
  ASSERT_TRUE(sub_run) << sub_out.text();

  // Every project ran the task, but only the root acted.
  EXPECT_THAT(root_out.text(), HasSubstr(":app:keloGradleDepGraph"));
  EXPECT_FALSE(PathExists(root + "/app/kelo-dep-graph.json"));
  EXPECT_FALSE(PathExists(root + "/lib/kelo-dep-graph.json"));
  const Graph top = ReadGraph(root + "/kelo-dep-graph.json");
  EXPECT_EQ(top.nodes, (std::map<std::string, bool>{{"org.slf4j:slf4j-api@1.7.32", true}}));
  EXPECT_TRUE(top.links.empty());

  EXPECT_FALSE(PathExists(sub_root + "/kelo-dep-graph.json"));
  EXPECT_FALSE(PathExists(sub_root + "/lib/kelo-dep-graph.json"));
  const Graph app = ReadGraph(sub_root + "/app/kelo-dep-graph.json");
  // The project dependency has version "unspecified": a node, never "direct".
  EXPECT_EQ(app.nodes, (std::map<std::string, bool>{{"multi:lib@unspecified", false},
                                                    {"commons-logging:commons-logging@1.2", false},
                                                    {"junit:junit@4.13.2", true},
                                                    {"org.hamcrest:hamcrest@debian", false}}));
  EXPECT_EQ(app.links, (Links{{"multi:lib@unspecified", "commons-logging:commons-logging@1.2"},
                              {"junit:junit@4.13.2", "org.hamcrest:hamcrest@debian"}}));
}

TEST(RealGradleGraphs, UnresolvableModuleIsReportedAndTheRestIsGraphed) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS");
  const std::string root = PrepareFixture(tmp, "gradle-unresolved", env);
  CaptureWriter out;
  BuildReport reported;
  ASSERT_TRUE(runGradleDepGraph("[thread-1] ", root + "/build.gradle", root,
                                gradleOptionsFromSettings(), out, nullptr, {},
                                tmp.Join("run.report"), &reported))
      << out.text();
  const std::vector<Finding>& unresolved = reported.unresolved;
  const std::string text = out.text();
  // The same in the run's report, one entry per configuration that asks for it.
  std::set<std::string> configurations;
  for (const Finding& u : unresolved) {
    configurations.insert(u.configuration);
    EXPECT_EQ(u.where, std::filesystem::canonical(root).string());
    EXPECT_EQ(u.selector, "com.example.absent:nowhere:1.0");
    EXPECT_THAT(u.cause, StartsWith("Could not find com.example.absent:nowhere:1.0."));
  }
  EXPECT_THAT(configurations, IsSupersetOf({"compileClasspath", "runtimeClasspath"}));
  EXPECT_THAT(text, HasSubstr("[thread-1] \n[thread-1]  Unresolved Dependencies Detected:\n"
                              "[thread-1] compileClasspath -> com.example.absent:nowhere:1.0 "
                              "(Could not find com.example.absent:nowhere:1.0."));
  EXPECT_THAT(text, HasSubstr("[thread-1] runtimeClasspath -> com.example.absent:nowhere:1.0 ("));
  EXPECT_THAT(text, Not(HasSubstr("All dependencies resolved successfully")));

  const Graph g = ReadGraph(root + "/kelo-dep-graph.json");
  EXPECT_EQ(g.nodes, (std::map<std::string, bool>{{"junit:junit@4.13.2", true},
                                                  {"org.hamcrest:hamcrest@debian", false}}));
  EXPECT_EQ(g.links, (Links{{"junit:junit@4.13.2", "org.hamcrest:hamcrest@debian"}}));
}

// A project dependency reaches the compile classpath with its API only and the runtime classpath
// with its implementation dependencies too: the graph holds what ships.
TEST(RealGradleGraphs, ChildrenFromEveryConfigurationAreMerged) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  env.Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  const std::string root = PrepareFixture(tmp, "gradle-runtime", env);
  CaptureWriter out;
  ASSERT_TRUE(
      runGradleDepGraph("", root + "/x/build.gradle", root, gradleOptionsFromSettings(), out))
      << out.text();
  const Graph x = ReadGraph(root + "/x/kelo-dep-graph.json");
  EXPECT_EQ(x.nodes,
            (std::map<std::string, bool>{{"p1:a@unspecified", false},
                                         {"org.apache.commons:commons-lang3@3.12.0", false}}));
  EXPECT_EQ(x.links, (Links{{"p1:a@unspecified", "org.apache.commons:commons-lang3@3.12.0"}}));
}

// failOnVersionConflict makes resolving one configuration throw: that configuration is reported
// and left out, the others still make the graph. Beside it, the same run as a build run in
// parallel (the filter settings are unset for both).
TEST(RealGradleGraphs, AConfigurationThatCannotResolveCostsOnlyItself) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  env.Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  const std::string root = PrepareFixture(tmp, "gradle-conflict", env);
  CaptureWriter out;
  BuildReport reported;
  ASSERT_TRUE(runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(), out,
                                nullptr, {}, tmp.Join("run.report"), &reported))
      << out.text();
  const std::vector<Finding>& unresolved = reported.unresolved;
  ASSERT_EQ(unresolved.size(), 1u);
  EXPECT_EQ(unresolved[0].configuration, "conflicting");
  EXPECT_EQ(unresolved[0].selector, "");
  EXPECT_THAT(unresolved[0].cause, StartsWith("Could not resolve all dependencies for "
                                              "configuration ':conflicting'. > A conflict"));
  EXPECT_THAT(out.text(), HasSubstr("\nFailed to resolve configuration 'conflicting': Could not "
                                    "resolve all dependencies for configuration ':conflicting'. > "
                                    "A conflict was found between the following modules:\n"));
  EXPECT_THAT(out.text(), HasSubstr("\n Unresolved Dependencies Detected:\nconflicting -> "
                                    "(configuration not resolved: Could not resolve all"));
  const Graph g = ReadGraph(root + "/kelo-dep-graph.json");
  EXPECT_EQ(g.nodes, (std::map<std::string, bool>{{"org.slf4j:slf4j-jdk14@1.7.32", true},
                                                  {"org.slf4j:slf4j-api@debian", false}}));
}

// Java regular expressions over whole configuration names choose what the graph holds.
TEST(RealGradleGraphs, ConfigurationFiltersChooseWhatTheGraphHolds) {
  struct Case {
    std::string include, exclude;
    std::map<std::string, bool> nodes;  // empty: the run fails
    std::string line;                   // in the output
  };
  const std::map<std::string, bool> all = {{"commons-lang:commons-lang@2.6", true},
                                           {"junit:junit@4.13.2", true},
                                           {"org.hamcrest:hamcrest@debian", false},
                                           {"commons-codec:commons-codec@1.15", true}};
  const Case cases[] = {
      {"", "", all, "All dependencies resolved successfully."},
      // Test classpaths out: exactly the test-only modules go.
      {"",
       ".*[Tt]est(Compile|Runtime)Classpath",
       {{"commons-lang:commons-lang@2.6", true}, {"commons-codec:commons-codec@1.15", true}},
       "All dependencies resolved successfully."},
      {"runtimeClasspath", "", {{"commons-lang:commons-lang@2.6", true}}, ""},
      {"",
       "(unclosed",
       {},
       "Invalid KELO_GRADLE_EXCLUDE_CONFIGURATIONS pattern: Unclosed group near index 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include + " / " + c.exclude);
    TempDir tmp;
    ScopedEnv env;
    env.Unset("KELO_GRADLE_OPTIONS");
    env.Set("KELO_GRADLE_INCLUDE_CONFIGURATIONS", c.include);
    env.Set("KELO_GRADLE_EXCLUDE_CONFIGURATIONS", c.exclude);
    const std::string root = PrepareFixture(tmp, "gradle-filters", env);
    CaptureWriter out;
    const Status ran =
        runGradleDepGraph("", root + "/build.gradle", root, gradleOptionsFromSettings(), out);
    EXPECT_THAT(out.text(), HasSubstr(c.line));
    if (c.nodes.empty()) {
      EXPECT_FALSE(ran);
      EXPECT_FALSE(PathExists(root + "/kelo-dep-graph.json"));
      continue;
    }
    ASSERT_TRUE(ran) << out.text();
    EXPECT_EQ(ReadGraph(root + "/kelo-dep-graph.json").nodes, c.nodes);
  }
}

// A plugin that cannot be fetched fails the build while its script is read; the cause is
// Gradle's own line after "* What went wrong:", without the agent's prefix or messages.
TEST(RealGradleFailures, UnfetchablePluginGivesGradlesCause) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS");
  const std::string root = PrepareFixture(tmp, "gradle-absent-plugin", env);
  CaptureWriter out;
  FailureCause cause;
  Status ran = runGradleDepGraph("[thread-2] ", root + "/build.gradle", root,
                                 gradleOptionsFromSettings(), out, &cause);
  ASSERT_FALSE(ran) << out.text();
  EXPECT_EQ(ran.error().message(), "exit status 1");
  EXPECT_TRUE(cause.what_went_wrong) << out.text();
  EXPECT_THAT(cause.lines, ElementsAre(StartsWith("Plugin [id: 'org.example.absent', version: "
                                                  "'1.0'] was not found")))
      << out.text();
  EXPECT_FALSE(PathExists(root + "/kelo-dep-graph.json"));
}

// Every graph document below root, by path relative to root, with its bytes.
std::map<std::string, std::string> Documents(const std::string& root) {
  std::map<std::string, std::string> docs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "kelo-dep-graph.json") {
      docs[std::filesystem::relative(entry.path(), root).string()] = ReadFile(entry.path());
    }
  }
  return docs;
}

// Writes a generated build into dir (gen-gradle-build.sh with options) whose ./gradlew notes
// each start in dir/../starts-<name> before it runs Gradle.
void GenerateBuild(const std::string& dir, const std::string& options) {
  const std::string gen = std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gen-gradle-build.sh";
  ASSERT_EQ(std::system((gen + " 2 " + dir + " " + options).c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(dir + "/gradlew",
                             "#!/bin/sh\necho start >>" + dir + ".starts\nexec gradle \"$@\"\n"));
  ASSERT_EQ(::chmod((dir + "/gradlew").c_str(), 0755), 0);
}

int Starts(const std::string& dir) {
  const std::string text = PathExists(dir + ".starts") ? ReadFile(dir + ".starts") : "";
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The whole generation in dir as the working directory and scan root.
std::string GenerateIn(const std::string& dir) {
  ScopedProcessLog log;
  EXPECT_TRUE(dropEmbeddedFileToFS(dir, kInitScriptName));
  testing::ScopedChdir chdir(dir);
  CaptureWriter out;
  GradleOptions options = gradleOptionsFromSettings();
  options.artifact_files = artifactHashes();
  EXPECT_TRUE(generateDependencyGraphs(out, options));
  return out.text() + log.text();
}

// A generated build of two subprojects (m2 depends on m1 and on a module that exists nowhere), a
// project configured from the root build file, a project whose directory links to m1's, a
// directory the settings leave out, and a fixture build that KELO_EXCLUDE_PATHS leaves out.
// Build mode starts Gradle once, graphs every project once, skips the orphan, and writes the
// documents of file mode for every project with a build file.
TEST(RealGradleGraphs, BuildModeGraphsEveryProjectInOneStart) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS").Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  env.Set("KELO_EXCLUDE_PATHS", "*/src/test/resources/*");
  std::map<GradleMode, std::string> roots = {{GradleMode::kFile, tmp.Join("file")},
                                             {GradleMode::kBuild, tmp.Join("build")}};
  std::map<GradleMode, std::string> outs;
  for (const auto& [mode, root] : roots) {
    GenerateBuild(root, "--unresolved --orphan --bare --linked --fixture");
    if (mode == GradleMode::kBuild) {
      // JVM arguments of the build's own make Gradle fork a JVM for it, which does not see the
      // command line's -D properties while the init script is evaluated.
      const std::string properties = ReadFile(root + "/gradle.properties");
      ASSERT_TRUE(WriteWholeFile(root + "/gradle.properties",
                                 properties + "org.gradle.jvmargs=-Xmx384m\n"));
    }
    env.Set("KELO_GRADLE_MODE", mode == GradleMode::kFile ? "file" : "build");
    depGraphSummary() = DepGraphSummary{};
    outs[mode] = GenerateIn(root);
    // Build mode: root, m1, m2 and the orphan found; the orphan is no project.
    EXPECT_EQ(depGraphSummary().Successful, mode == GradleMode::kFile ? 4 : 3) << outs[mode];
    EXPECT_EQ(depGraphSummary().Failed, 0);
    // One figure for what did not resolve: m2's one missing module, asked for by several of its
    // configurations, in the log, the SBOM and the step summary alike.
    std::set<std::string> asking;
    SbomInput in;
    in.findings = recordedFindings();
    for (const Finding& f : in.findings) {
      if (f.kind != Finding::Kind::kUnresolved) continue;
      EXPECT_EQ(f.where, "m2");
      EXPECT_EQ(f.selector, "com.example.absent:nowhere:1.0");
      asking.insert(f.configuration);
    }
    EXPECT_GT(asking.size(), 1u);
    EXPECT_THAT(outs[mode], HasSubstr(StrCat("Unresolved dependencies: 1 in 1 project (in ",
                                             asking.size(), " configurations)\n")));
    auto sbom = buildCycloneDx(in);
    ASSERT_TRUE(sbom);
    ASSERT_EQ(sbom->unresolved.size(), 1u);
    EXPECT_EQ(sbom->unresolved[0].first, "m2");
    EXPECT_THAT(stepSummaryGraphsMarkdown(*sbom, in.findings), HasSubstr("| 1 in 1 project |"));
  }
  const std::string& built = outs[GradleMode::kBuild];
  const std::string b = roots[GradleMode::kBuild];
  EXPECT_EQ(Starts(b), 1);
  EXPECT_EQ(Starts(roots[GradleMode::kFile]), 5);  // the warm-up and one per build file
  EXPECT_THAT(built, HasSubstr("Excluded by KELO_EXCLUDE_PATHS: 1 build files\n"));
  EXPECT_THAT(built, HasSubstr("Covered by the build run: " + b + "/m2/build.gradle\n"));
  EXPECT_THAT(built, HasSubstr("Not part of the build at " + b + ": " + b +
                               "/orphan/build.gradle (include it"));
  EXPECT_THAT(built, HasSubstr("Graphed without a build file: " + b + "/bare\n"));
  EXPECT_THAT(built, HasSubstr("Skipped: 1\nProjects without a build file: 1 graphed, 0 failed\n"));
  // m1 and the project linked to its directory: one acts, the other says so.
  EXPECT_THAT(built, HasSubstr("shares its directory with"));
  EXPECT_THAT(built, HasSubstr("compileClasspath -> com.example.absent:nowhere:1.0 ("));

  auto file_docs = Documents(roots[GradleMode::kFile]);
  ASSERT_EQ(file_docs.size(), 4u);
  file_docs.erase("orphan/kelo-dep-graph.json");
  auto build_docs = Documents(b);
  EXPECT_EQ(ReadGraph(b + "/bare/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"commons-io:commons-io@2.11.0", true}}));
  build_docs.erase("bare/kelo-dep-graph.json");
  EXPECT_EQ(build_docs, file_docs);
  // The partial graph: m2 still has m1 and its own resolved module, and m1's own module ships
  // with m2: it reaches m2 on the runtime classpath only.
  const Graph m2 = ReadGraph(b + "/m2/kelo-dep-graph.json");
  EXPECT_TRUE(m2.nodes.contains("gen:m1@unspecified"));
  EXPECT_EQ(m2.nodes.at("commons-codec:commons-codec@1.15"), true);
  EXPECT_TRUE(m2.links.contains({"gen:m1@unspecified", "commons-io:commons-io@2.11.0"}));
}

// A build that fails while it is configured is decided by its one start: every file of a project
// fails with Gradle's cause, the orphan is still no project.
TEST(RealGradleGraphs, BuildModeDecidesABrokenBuildInOneStart) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_EXCLUDE_PATHS");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home")).Set("KELO_GRADLE_MODE", "build");
  const std::string b = tmp.Join("broken");
  GenerateBuild(b, "--orphan --broken");
  depGraphSummary() = DepGraphSummary{};
  const std::string out = GenerateIn(b);
  EXPECT_EQ(Starts(b), 1) << out;
  EXPECT_EQ(depGraphSummary().Successful, 0);
  EXPECT_EQ(depGraphSummary().Failed, 3);
  EXPECT_THAT(out, HasSubstr("Skipped: 1\n"));
  // The line Gradle's "* Where:" names: the throw appended last.
  const std::string script = ReadFile(b + "/build.gradle");
  const auto line = std::count(script.begin(), script.end(), '\n');
  EXPECT_THAT(out, HasSubstr(StrCat("  build.gradle, m1/build.gradle, m2/build.gradle: failed in "
                                    "build.gradle line ",
                                    line,
                                    ": exit status 1\n"
                                    "    What went wrong: A problem occurred evaluating root "
                                    "project 'gen'.\n    > broken on purpose\n")));
  EXPECT_TRUE(Documents(b).empty());
}

// Every entry below dir but those named in skip (relative paths): its content, a link's
// target, or "dir", without following links.
std::map<std::string, std::string> Tree(const std::string& dir, const std::set<std::string>& skip) {
  std::map<std::string, std::string> tree;
  auto it = std::filesystem::recursive_directory_iterator(dir);
  for (; it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    if (skip.contains(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[rel] = "link to " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "dir";
    } else {
      tree[rel] = ReadFile(it->path());
    }
  }
  return tree;
}

// What a shell command printed; the test fails when it does not exit with 0.
std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << command << ": " << text;
  return text;
}

void Append(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string before = PathExists(path) ? ReadFile(path) : "";
  ASSERT_TRUE(WriteWholeFile(path, before + text));
}

// A shape of a repository that build mode must handle as file mode does. add puts it into the
// generated build at repo, whose parent holds what lies outside the repository. In the lines,
// $R stands for repo and $P for its parent.
struct Shape {
  const char* name;
  std::function<void(const std::string& repo, const std::string& parent)> add;
  std::vector<std::string> lines;     // each in build mode's output
  std::vector<std::string> absent;    // none in build mode's output
  std::vector<std::string> no_graph;  // directories below repo without a document
};

const std::string kMavenRepo = "repositories { maven { url 'file:///usr/share/maven-repo' } }\n";
const std::string kUnicode = "\u00dcn\u00efc\u00f8d\u00e9";  // with a build file
const std::string kNordic = "\u00d1\u00f8";                  // without

const std::vector<Shape>& Shapes() {
  static const auto* shapes = new std::vector<Shape>{
      {"a project directory outside the repository",
       [](const std::string& repo, const std::string& parent) {
         Append(repo + "/settings.gradle",
                "include 'ext'\nproject(':ext').projectDir = file('../outside')\n");
         std::filesystem::create_directories(parent + "/outside");
         Append(parent + "/outside/build.gradle",
                "dependencies { implementation 'commons-io:commons-io:2.11.0' }\n");
       },
       {"Outside the repository: :ext at $P/outside\n"},
       {},
       {}},
      {"a committed link to a directory outside the repository",
       [](const std::string& repo, const std::string& parent) {
         Append(repo + "/settings.gradle", "include 'lnk'\n");
         Append(parent + "/elsewhere/notes.txt", "not ours\n");
         std::filesystem::create_directory_symlink("../elsewhere", repo + "/lnk");
       },
       {"Outside the repository: :lnk at $P/elsewhere\n"},
       {},
       {}},
      {"a nested build that the outer settings include too",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/settings.gradle", "include 'api'\n");
         std::filesystem::create_directories(repo + "/api");
         Append(repo + "/api/settings.gradle", "rootProject.name = 'api'\n");
         Append(repo + "/api/build.gradle",
                "apply plugin: 'java'\n" + kMavenRepo +
                    "dependencies { implementation 'commons-codec:commons-codec:1.15' }\n");
       },
       {"Covered by the build run: $R/api/build.gradle\n"},
       {"Graphed without a build file: $R/api\n"},
       {}},
      {"a build whose project directory is another run's",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/settings.gradle", "include 'common'\n");
         std::filesystem::create_directories(repo + "/common");
         Append(repo + "/common/build.gradle",
                "dependencies { implementation 'org.slf4j:slf4j-jdk14:1.7.32' }\n");
         std::filesystem::create_directories(repo + "/service");
         Append(repo + "/service/settings.gradle",
                "rootProject.name = 'service'\ninclude 'common'\n"
                "project(':common').projectDir = file('../common')\n");
         Append(repo + "/service/build.gradle",
                "allprojects {\n    apply plugin: 'java'\n    " + kMavenRepo +
                    "}\ndependencies { implementation project(':common') }\n");
       },
       {"Covered by the build run: $R/common/build.gradle\n",
        "Covered by the build run: $R/service/build.gradle\n"},
       {"Graphed without a build file: $R/common\n"},
       {}},
      // gen-gradle-build.sh --linked makes "linked" a link to m1, and a project.
      {"a directory alias with dependencies configured from the root",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/build.gradle",
                "project(':m1') {\n    dependencies { implementation "
                "'commons-logging:commons-logging:1.2' }\n}\n");
       },
       {"Project ':linked' shares its directory with ':m1', whose graph stands for both\n"},
       {"Project ':m1' shares its directory"},
       {}},
      {"directories whose names are not ASCII, under LANG=POSIX",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/settings.gradle",
                "include 'uni'\nproject(':uni').projectDir = file('" + kUnicode +
                    "')\ninclude 'nordic'\nproject(':nordic').projectDir = file('" + kNordic +
                    "')\n");
         std::filesystem::create_directories(repo + "/" + kUnicode);
         Append(repo + "/" + kUnicode + "/build.gradle",
                "dependencies { implementation 'commons-io:commons-io:2.11.0' }\n");
         Append(repo + "/" + kNordic + "/.keep", "");
         Append(repo + "/build.gradle",
                "project(':nordic') {\n    dependencies { implementation "
                "'commons-codec:commons-codec:1.15' }\n}\n");
       },
       {"Locale: LANG=\"POSIX\" is not a UTF-8 locale; Gradle runs with LC_ALL=C.UTF-8",
        "Covered by the build run: $R/" + kUnicode + "/build.gradle\n",
        "Graphed without a build file: $R/" + kNordic + "\n"},
       {"Not part of the build"},
       {}},
      // KELO_EXCLUDE_PATHS is legacy/*.
      {"an excluded project without a build file",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/settings.gradle", "include 'legacy:sub'\n");
         Append(repo + "/legacy/sub/.keep", "");
         Append(repo + "/build.gradle",
                "project(':legacy:sub') {\n    dependencies { implementation "
                "'commons-io:commons-io:2.11.0' }\n}\n");
       },
       {},
       {"$R/legacy"},
       {"legacy", "legacy/sub"}},
      {"a failing project without a build file",
       [](const std::string& repo, const std::string&) {
         Append(repo + "/settings.gradle", "include 'bad'\n");
         Append(repo + "/bad/.keep", "");
         Append(repo + "/build.gradle",
                "project(':bad') {\n    configurations.all { incoming.beforeResolve { throw new "
                "GradleException('bad on purpose') } }\n}\n");
       },
       {"Failed without a build file: $R/bad: ", "  bad (a project without a build file): "},
       {},
       {"bad"}},
  };
  return *shapes;
}

std::string Substitute(std::string line, const std::string& repo, const std::string& parent) {
  for (size_t at; (at = line.find("$R")) != std::string::npos;) line.replace(at, 2, repo);
  for (size_t at; (at = line.find("$P")) != std::string::npos;) line.replace(at, 2, parent);
  return line;
}

// Every shape in one repository, generated once in each mode (Gradle starts are slow). Build
// mode changes nothing outside the repository nor anything committed, writes file mode's
// document for every project with a build file, and counts what acted.
TEST(RealGradleGraphs, BuildModeOwnsEveryDirectoryOnceAndOnlyInsideTheRepository) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS").Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  env.Unset("LC_ALL").Unset("LC_CTYPE").Set("LANG", "POSIX");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  env.Set("KELO_EXCLUDE_PATHS", "legacy/*");
  std::map<GradleMode, std::string> parents = {{GradleMode::kFile, tmp.Join("file")},
                                               {GradleMode::kBuild, tmp.Join("build")}};
  std::map<GradleMode, std::string> outs;
  for (const auto& [mode, parent] : parents) {
    const std::string repo = parent + "/repo";
    GenerateBuild(repo, "--linked");
    for (const Shape& shape : Shapes()) shape.add(repo, parent);
    CommandOutput("cd '" + repo + "' && git init -q && git add -A && git -c user.name=t -c " +
                  "user.email=t@example.com commit -qm shapes");
    const std::set<std::string> not_outside = {"repo", "repo.starts"};
    const auto outside_before = Tree(parent, not_outside);
    env.Set("KELO_GRADLE_MODE", mode == GradleMode::kFile ? "file" : "build");
    env.Set("KELO_GRADLE_OPTIONS", "-Plang3=3.12.0");
    depGraphSummary() = DepGraphSummary{};
    outs[mode] = GenerateIn(repo);
    SCOPED_TRACE(outs[mode]);
    EXPECT_EQ(Tree(parent, not_outside), outside_before);
    EXPECT_EQ(CommandOutput("cd '" + repo + "' && git status --porcelain --untracked-files=no"),
              "");
    // build.gradle, m1, m2, api, common, service and the one below a name that is not ASCII.
    EXPECT_EQ(depGraphSummary().TotalFiles, 7);
    EXPECT_EQ(depGraphSummary().Successful, 7);
    EXPECT_EQ(depGraphSummary().Failed, mode == GradleMode::kFile ? 0 : 1);
  }
  const std::string b = parents[GradleMode::kBuild] + "/repo";
  const std::string& built = outs[GradleMode::kBuild];
  // One start: api's and service's builds are graphed in the root build's, and each directory
  // that two builds share (api, common) by the root build's project.
  EXPECT_EQ(Starts(b), 1);
  EXPECT_THAT(built,
              HasSubstr("\nFailed: 1\nProjects without a build file: 1 graphed, 1 failed\n"));
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    for (const std::string& line : shape.lines) {
      EXPECT_THAT(built, HasSubstr(Substitute(line, b, parents[GradleMode::kBuild])));
    }
    for (const std::string& line : shape.absent) {
      EXPECT_THAT(built, Not(HasSubstr(Substitute(line, b, parents[GradleMode::kBuild]))));
    }
    for (const std::string& dir : shape.no_graph) {
      EXPECT_FALSE(PathExists(b + "/" + dir + "/kelo-dep-graph.json")) << dir;
    }
  }
  auto build_docs = Documents(b);
  EXPECT_EQ(ReadGraph(b + "/" + kNordic + "/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"commons-codec:commons-codec@1.15", true}}));
  build_docs.erase(kNordic + "/kelo-dep-graph.json");
  const auto file_docs = Documents(parents[GradleMode::kFile] + "/repo");
  EXPECT_EQ(file_docs.size(), 7u);
  EXPECT_EQ(build_docs, file_docs);
  // m1 acted, not the project linked to its directory: the root's dependency is in its graph.
  EXPECT_TRUE(ReadGraph(b + "/m1/kelo-dep-graph.json")
                  .nodes.contains("commons-logging:commons-logging@1.2"));
}

// Three builds in one repository, each with a buildSrc: a classic one (no plugin, `compile`,
// Groovy sources that need the Gradle API), a `java` one with settings of its own and a second
// project, and one that does not compile. Build
// mode starts Gradle once per build but for the broken one, whose root build cannot start on
// Gradle 4 (buildSrc is compiled before the settings): its buildSrc falls back to a run of its
// own, which compiles nothing. Every document is that of a run of its own (file mode).
TEST(RealGradleGraphs, BuildSrcIsGraphedInItsBuildsOwnStart) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_EXCLUDE_PATHS").Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS");
  env.Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  const std::string properties =
      ReadFile(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-single/gradle.properties");
  std::map<GradleMode, std::string> repos = {{GradleMode::kFile, tmp.Join("file")},
                                             {GradleMode::kBuild, tmp.Join("build")}};
  std::map<GradleMode, std::string> outs;
  for (const auto& [mode, repo] : repos) {
    for (const char* build : {"classic", "java", "broken"}) {
      const std::string b = repo + "/" + build;
      Append(b + "/settings.gradle", StrCat("rootProject.name = '", build, "'\n"));
      Append(b + "/build.gradle", "apply plugin: 'java'\n" + kMavenRepo +
                                      "dependencies { compile 'org.slf4j:slf4j-api:debian' }\n");
      for (const std::string& dir : {b, b + "/buildSrc"}) {
        Append(dir + "/gradle.properties", properties);
      }
    }
    // Its version comes from the command line's project properties, as Gradle gives them to a
    // buildSrc.
    Append(repo + "/classic/buildSrc/build.gradle",
           kMavenRepo + "dependencies { compile \"org.apache.commons:commons-lang3:${lang3}\" }\n");
    Append(repo + "/classic/buildSrc/src/main/groovy/Helper.groovy",
           "import org.gradle.api.Project\nclass Helper {\n  static String of(Project p) { "
           "org.apache.commons.lang3.StringUtils.capitalize(p.name) }\n}\n");
    Append(repo + "/java/buildSrc/build.gradle",
           "apply plugin: 'java'\n" + kMavenRepo +
               "dependencies { implementation 'commons-io:commons-io:2.11.0' }\n");
    Append(repo + "/java/buildSrc/settings.gradle", "include 'plugins'\n");
    Append(repo + "/java/buildSrc/plugins/build.gradle",
           "apply plugin: 'java'\n" + kMavenRepo +
               "dependencies { implementation 'org.apache.commons:commons-lang3:3.12.0' }\n");
    Append(repo + "/broken/buildSrc/build.gradle",
           "apply plugin: 'java'\n" + kMavenRepo +
               "dependencies { implementation 'commons-codec:commons-codec:1.15' }\n");
    Append(repo + "/broken/buildSrc/src/main/java/Broken.java", "class Broken { not java }\n");
    // The one wrapper of the scan root counts every Gradle start.
    ASSERT_TRUE(WriteWholeFile(
        repo + "/gradlew", "#!/bin/sh\necho start >>" + repo + ".starts\nexec gradle \"$@\"\n"));
    ASSERT_EQ(::chmod((repo + "/gradlew").c_str(), 0755), 0);
    env.Set("KELO_GRADLE_MODE", mode == GradleMode::kFile ? "file" : "build");
    env.Set("KELO_GRADLE_OPTIONS", "-Plang3=3.12.0");
    depGraphSummary() = DepGraphSummary{};
    outs[mode] = GenerateIn(repo);
    SCOPED_TRACE(outs[mode]);
    // Only the broken build's own build file fails: its buildSrc does not compile.
    EXPECT_EQ(depGraphSummary().TotalFiles, 7);
    EXPECT_EQ(depGraphSummary().Successful, 6);
    EXPECT_EQ(depGraphSummary().Failed, 1);
  }
  const std::string b = repos[GradleMode::kBuild];
  const std::string& built = outs[GradleMode::kBuild];
  EXPECT_EQ(Starts(repos[GradleMode::kFile]), 8);  // the warm-up and one per build file
  EXPECT_EQ(Starts(b), 4) << built;                // one per build, and the broken buildSrc
  for (const char* file : {"classic/buildSrc", "java/buildSrc", "java/buildSrc/plugins"}) {
    EXPECT_THAT(built,
                HasSubstr(StrCat("Covered by the build run: ", b, "/", file, "/build.gradle\n")));
  }
  EXPECT_THAT(built, HasSubstr("Not graphed by the build run: " + b +
                               "/broken/buildSrc/build.gradle (the build failed before buildSrc "
                               "was graphed: "));
  EXPECT_THAT(outs[GradleMode::kFile], Not(HasSubstr("Parallel execution is an incubating")));
  const auto docs = Documents(b);
  EXPECT_EQ(docs, Documents(repos[GradleMode::kFile]));
  EXPECT_EQ(docs.size(), 6u);
  EXPECT_EQ(ReadGraph(b + "/java/buildSrc/plugins/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"org.apache.commons:commons-lang3@3.12.0", true}}));
  EXPECT_EQ(ReadGraph(b + "/classic/buildSrc/kelo-dep-graph.json").nodes,
            (std::map<std::string, bool>{{"org.apache.commons:commons-lang3@3.12.0", true}}));
  // The broken buildSrc's run of its own would fail had it compiled buildSrc first.
  EXPECT_TRUE(ReadGraph(b + "/broken/buildSrc/kelo-dep-graph.json")
                  .nodes.contains("commons-codec:commons-codec@1.15"));
}

// A subproject whose build script does not evaluate fails the run of every build file of its
// build: the digest names the file Gradle's "* Where:" gives, with its line, beside the run's own,
// and keeps Gradle's most specific line.
TEST(RealGradleFailures, ASubprojectThatFailsToEvaluateIsNamedWithItsLine) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_GRADLE_MODE").Unset("KELO_EXCLUDE_PATHS");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  const std::string dir = std::filesystem::canonical(tmp.MakeDir("repo")).string();
  tmp.WriteFile("repo/settings.gradle", "rootProject.name = 'legacy-tool'\ninclude 'app', 'lib'\n");
  tmp.WriteFile("repo/app/build.gradle", "apply plugin: 'java'\n");
  tmp.WriteFile("repo/lib/build.gradle",
                "apply plugin: 'java'\n\ndependencies {\n  annotationProcessr 'x:y:1.0'\n}\n");
  tmp.WriteFile("repo/gradlew", "#!/bin/sh\nexec gradle \"$@\"\n");
  ASSERT_EQ(::chmod((dir + "/gradlew").c_str(), 0755), 0);

  const std::string log = GenerateIn(dir);
  EXPECT_THAT(log, HasSubstr("  app/build.gradle: failed in lib/build.gradle line 4: exit "
                             "status 1\n    What went wrong: A problem occurred evaluating "
                             "project ':lib'.\n    > Could not find method annotationProcessr() "))
      << log;
  EXPECT_THAT(log, HasSubstr("  lib/build.gradle: exit status 1\n")) << log;
  bool found = false;
  for (const Finding& f : recordedFindings()) {
    if (f.kind != Finding::Kind::kFailedBuildFile || f.where != "app/build.gradle") continue;
    found = true;
    EXPECT_THAT(f.cause, StartsWith("failed in lib/build.gradle line 4: exit status 1 (Could not "
                                    "find method annotationProcessr() "));
  }
  EXPECT_TRUE(found);
}

// Real Gradle in either mode: the files a project declares with files() and fileTree() are file
// components of the SBOM, named below the repository with the hashes of their bytes, and related
// to the projects that declare them; a directory of classes and a file that is no jar of the tree
// are none, a file outside the repository is named by its file name alone, one behind a link is
// listed unhashed, and files taken from a configuration are not listed (nothing is resolved for
// them). The graph documents hold none of them. Strictly valid CycloneDX.
TEST(RealGradleSbom, DeclaredFilesAreFileComponentsWithTheirHashes) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS").Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  env.Unset("KELO_EXCLUDE_PATHS");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  const std::string outside = tmp.WriteFile("outside/sdk.jar", "sdk bytes\n");
  for (const char* mode : {"file", "build"}) {
    SCOPED_TRACE(mode);
    const std::string root = tmp.Join(mode);
    std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-files", root,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/libs/linked.jar").c_str()), 0);
    env.Set("KELO_GRADLE_MODE", mode);
    const std::string out = GenerateIn(root);
    EXPECT_THAT(out, HasSubstr("Not listing a file dependency of configuration 'bundled' in the "
                               "SBOM: its files come from configuration ':compile'"));

    SbomInput in;
    in.facts = recordedGraphFacts();
    for (const auto& [name, content] : Documents(root)) {
      EXPECT_EQ(content.find(".jar"), std::string::npos) << name << ": " << content;
      in.documents.push_back({name, content});
    }
    ASSERT_EQ(in.documents.size(), 2u) << out;
    std::vector<std::string> unreadable;
    in.digests = digestArtifacts(in.facts, true, &unreadable);
    EXPECT_THAT(unreadable, ElementsAre(HasSubstr("/libs/linked.jar lies behind a symbolic link")));
    auto sbom = buildCycloneDx(in);
    ASSERT_TRUE(sbom);
    EXPECT_EQ(sbom->json.find(tmp.path()), std::string::npos) << "a path of the build machine";
    const std::string file = tmp.WriteFile(StrCat("sbom-", mode, ".cdx.json"), sbom->json);
    SpawnOptions validate;
    validate.argv = {"/usr/bin/env", "node",
                     std::string(KELO_SOURCE_DIR) + "/tools/release/validate.js", file};
    auto child = Subprocess::Start(validate);
    ASSERT_TRUE(child) << child.error().message();
    std::string checked, err;
    child->ReadAll(&checked, &err);
    EXPECT_TRUE(child->Wait()) << checked << err;

    const auto bom = nlohmann::json::parse(sbom->json);
    std::map<std::string, nlohmann::json> files;
    for (const auto& c : bom["components"]) {
      if (c["type"] == "file") files[c["bom-ref"]] = c;
    }
    std::set<std::string> refs;
    for (const auto& [ref, c] : files) refs.insert(ref);
    EXPECT_EQ(refs, (std::set<std::string>{"file:libs/linked.jar", "file:libs/tree/b.jar",
                                           "file:libs/tree/c.jar", "file:libs/vendor.jar",
                                           "outside-file:sdk.jar"}))
        << sbom->json;
    for (const auto& [ref, name, scope, bytes] :
         {std::tuple{"file:libs/vendor.jar", "libs/vendor.jar", "required",
                     ReadFile(root + "/libs/vendor.jar")},
          std::tuple{"file:libs/tree/b.jar", "libs/tree/b.jar", "optional",
                     ReadFile(root + "/libs/tree/b.jar")},
          std::tuple{"file:libs/tree/c.jar", "libs/tree/c.jar", "optional",
                     ReadFile(root + "/libs/tree/c.jar")},
          std::tuple{"outside-file:sdk.jar", "sdk.jar", "required", ReadFile(outside)}}) {
      const nlohmann::json& c = files[ref];
      EXPECT_EQ(c["name"], name) << ref;
      EXPECT_EQ(c["scope"], scope) << ref;
      ASSERT_TRUE(c.contains("hashes")) << c.dump();
      EXPECT_EQ(c["hashes"][0]["alg"], "SHA-256");
      EXPECT_EQ(c["hashes"][0]["content"], sha256Hex(bytes)) << ref;
      EXPECT_EQ(c["hashes"][1]["alg"], "SHA-512");
    }
    EXPECT_FALSE(files["file:libs/linked.jar"].contains("hashes"));
    std::map<std::string, std::set<std::string>> relations;
    for (const auto& d : bom["dependencies"]) {
      relations[d["ref"]] = d["dependsOn"].get<std::set<std::string>>();
    }
    EXPECT_EQ(relations["project:."], refs);
    EXPECT_EQ(relations["project:app"], (std::set<std::string>{"file:libs/vendor.jar"}));
  }
}

// Strict CycloneDX 1.5 and 1.6, as the release's validator checks it.
void ExpectValidCycloneDx(const TempDir& tmp, const std::string& name, const std::string& json) {
  const std::string file = tmp.WriteFile(name, json);
  SpawnOptions validate;
  validate.argv = {"/usr/bin/env", "node",
                   std::string(KELO_SOURCE_DIR) + "/tools/release/validate.js", file};
  auto child = Subprocess::Start(validate);
  ASSERT_TRUE(child) << child.error().message();
  std::string checked, err;
  child->ReadAll(&checked, &err);
  EXPECT_TRUE(child->Wait()) << checked << err;
}

// One build (tests/fixtures/gradle-sbom-identity) as Gradle resolves it: app consumes the module
// commons-io:commons-io:2.11.0 from a repository while the build has a project of the same
// coordinates, which user depends on; a tool's configuration; an artifact with a classifier and
// one that is no jar; a substitution that selects another version than the one asked for; and a
// root without configurations or group. The SBOM follows Gradle's identifiers, and each hash is of
// the file that the purl names.
TEST(RealGradleSbom, ComponentsAreWhatGradleResolvedByIdentity) {
  TempDir tmp;
  ScopedEnv env;
  env.Unset("KELO_GRADLE_OPTIONS").Unset("BITBUCKET_CLONE_DIR").Unset("KELO_USE_CPUS_NUM");
  env.Unset("KELO_GRADLE_INCLUDE_CONFIGURATIONS").Unset("KELO_GRADLE_EXCLUDE_CONFIGURATIONS");
  env.Unset("KELO_EXCLUDE_PATHS").Set("KELO_GRADLE_MODE", "build");
  env.Set("GRADLE_USER_HOME", tmp.Join("gradle-home"));
  const std::string root = tmp.Join("depot");
  std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-sbom-identity", root,
                        std::filesystem::copy_options::recursive);
  const bool hashes = artifactHashes();
  setArtifactHashes(true);
  const std::string out = GenerateIn(root);
  setArtifactHashes(hashes);

  SbomInput in;
  in.repository = "shop/depot";
  in.facts = recordedGraphFacts();
  std::map<std::string, std::string> before;
  for (const auto& [name, content] : Documents(root)) {
    in.documents.push_back({name, content});
    before[name] = content;
  }
  // The documents stay as they were: the substituted version is the graph's, as Gradle gives it.
  ASSERT_EQ(before.size(), 3u) << out;
  EXPECT_THAT(before["app/kelo-dep-graph.json"],
              HasSubstr("\"org.apache.commons:commons-lang3@3.12.0\""));
  std::vector<std::string> unreadable;
  in.digests = digestArtifacts(in.facts, false, &unreadable);
  EXPECT_THAT(unreadable, ::testing::IsEmpty());
  for (const char* version : {"1.5", "1.6"}) {
    in.spec_version = version;
    auto sbom = buildCycloneDx(in);
    ASSERT_TRUE(sbom);
    ExpectValidCycloneDx(tmp, StrCat("sbom-", version, ".cdx.json"), sbom->json);
  }
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  const auto bom = nlohmann::json::parse(sbom->json);
  std::map<std::string, nlohmann::json> by_ref;
  for (const auto& c : bom["metadata"]["component"]["components"]) by_ref[c["bom-ref"]] = c;
  for (const auto& c : bom["components"]) by_ref[c["bom-ref"]] = c;
  const auto property = [](const nlohmann::json& c, const std::string& name) -> std::string {
    for (const auto& p : c.value("properties", nlohmann::json::array())) {
      if (p["name"] == name) return p["value"];
    }
    return "<none>";
  };
  std::map<std::string, std::set<std::string>> relations;
  for (const auto& d : bom["dependencies"]) {
    relations[d["ref"]] = d["dependsOn"].get<std::set<std::string>>();
  }

  // Every project, the root without configurations too, which names the document's component.
  EXPECT_EQ(bom["metadata"]["component"]["name"], "depot");
  EXPECT_EQ(relations["repository"], (std::set<std::string>{"project:.", "project:app",
                                                            "project:commons-io", "project:user"}));
  EXPECT_FALSE(by_ref["project:."].contains("purl"));
  EXPECT_THAT(property(by_ref["project:."], "kelo-ci-sbom:no-purl"), HasSubstr("has no group"));

  // The module of the project's coordinates is a module, with the hash of its repository's jar.
  const std::string io = "pkg:maven/commons-io/commons-io@2.11.0";
  ASSERT_TRUE(by_ref.contains(io)) << sbom->json;
  EXPECT_EQ(by_ref[io]["hashes"][0]["content"],
            sha256Hex(ReadFile("/usr/share/maven-repo/commons-io/commons-io/2.11.0/"
                               "commons-io-2.11.0.jar")));
  EXPECT_EQ(by_ref["project:commons-io"]["purl"], io);
  EXPECT_THAT(relations["project:app"], IsSupersetOf({io}));
  EXPECT_EQ(relations["project:user"], (std::set<std::string>{"project:commons-io"}));
  // A project's relations are its own graph's: commons-codec, not what user resolved through it.
  EXPECT_EQ(relations["project:commons-io"],
            (std::set<std::string>{"pkg:maven/commons-codec/commons-codec@1.15"}));

  // Scope from what ships: the tool's module is excluded, as only the tool reaches it.
  EXPECT_EQ(by_ref["pkg:maven/commons-cli/commons-cli@1.5.0"]["scope"], "excluded");
  EXPECT_EQ(by_ref["pkg:maven/commons-codec/commons-codec@1.15"]["scope"], "required");
  EXPECT_EQ(by_ref[io]["scope"], "required");

  // The selected version, the one asked for beside it.
  const std::string lang = "pkg:maven/org.apache.commons/commons-lang3@3.12.0";
  ASSERT_TRUE(by_ref.contains(lang)) << sbom->json;
  EXPECT_EQ(property(by_ref[lang], "kelo-ci-sbom:requested-version"), "3.0");
  EXPECT_EQ(by_ref[lang]["hashes"][0]["content"],
            sha256Hex(ReadFile("/usr/share/maven-repo/org/apache/commons/commons-lang3/3.12.0/"
                               "commons-lang3-3.12.0.jar")));

  // Qualifiers of the artifact whose hash the component carries.
  const std::string native = "pkg:maven/org.example/native@1.0?classifier=linux";
  ASSERT_TRUE(by_ref.contains(native)) << sbom->json;
  EXPECT_EQ(by_ref[native]["hashes"][0]["content"],
            sha256Hex(ReadFile(root + "/m2/org/example/native/1.0/native-1.0-linux.jar")));
  const std::string dist = "pkg:maven/org.example/dist@1.0?type=zip";
  ASSERT_TRUE(by_ref.contains(dist)) << sbom->json;
  EXPECT_EQ(by_ref[dist]["hashes"][0]["content"],
            sha256Hex(ReadFile(root + "/m2/org/example/dist/1.0/dist-1.0.zip")));

  // GitLab places each dependency at the build file of the project that declares it.
  const std::string at = "gitlab:dependency_scanning:input_file:path";
  EXPECT_EQ(property(by_ref[dist], at), "app/build.gradle");
  EXPECT_EQ(property(by_ref["pkg:maven/commons-cli/commons-cli@1.5.0"], at), "app/build.gradle");
  // Declared by commons-io, reached through it by user.
  EXPECT_EQ(property(by_ref["pkg:maven/commons-codec/commons-codec@1.15"], at),
            "commons-io/build.gradle");
}

}  // namespace
}  // namespace kelo
