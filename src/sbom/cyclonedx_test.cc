#include "sbom/cyclonedx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/file_io.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "sbom/outputs.h"
#include "sbom/rules.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct PurlCase {
  std::string group, name, version, purl;
};
void PrintTo(const PurlCase& c, std::ostream* os) { *os << c.purl; }

class PurlTest : public ::testing::TestWithParam<PurlCase> {};

TEST_P(PurlTest, EncodesEachPart) {
  const PurlCase& c = GetParam();
  EXPECT_EQ(mavenPurl(c.group, c.name, c.version), c.purl);
}

INSTANTIATE_TEST_SUITE_P(
    Maven, PurlTest,
    ::testing::Values(
        PurlCase{"org.example", "lib-core", "1.2.3", "pkg:maven/org.example/lib-core@1.2.3"},
        // "+" would read back as a blank in a URL query; the purl form keeps it as %2B.
        PurlCase{"com.example", "native", "1.0+build.7",
                 "pkg:maven/com.example/native@1.0%2Bbuild.7"},
        PurlCase{"", "flat-jar", "2", "pkg:maven/flat-jar@2"},
        PurlCase{"g", "a b/c", "1@x%", "pkg:maven/g/a%20b%2Fc@1%40x%25"},
        PurlCase{"g", "na~me_x", "1:2", "pkg:maven/g/na~me_x@1:2"},
        PurlCase{"de.ex", "\xc3\xbc", "1", "pkg:maven/de.ex/%C3%BC@1"}));

// Two projects of one build: the root depends on the project lib (a node Gradle gives the
// version "unspecified") and on guava; lib depends on commons-text, which needs commons-lang3.
SbomInput TwoProjects() {
  SbomInput in;
  in.repository = "shop/demo";
  in.commit = "0123abcd";
  in.tool_version = "v0.230";
  in.documents = {
      {"kelo-dep-graph.json",
       R"({"directed":true,"multigraph":false,"graph":{},"nodes":[)"
       R"({"id":"shop:lib@unspecified"},)"
       R"({"id":"org.apache.commons:commons-text@1.10.0"},)"
       R"({"id":"org.apache.commons:commons-lang3@3.12.0"},)"
       R"({"id":"com.google.guava:guava@32.1.2+jre","direct":true}],"links":[)"
       R"({"source":"shop:lib@unspecified","target":"org.apache.commons:commons-text@1.10.0"},)"
       R"({"source":"org.apache.commons:commons-text@1.10.0",)"
       R"("target":"org.apache.commons:commons-lang3@3.12.0"}]})"},
      {"lib/kelo-dep-graph.json",
       R"({"directed":true,"multigraph":false,"graph":{},"nodes":[)"
       R"({"id":"org.apache.commons:commons-text@1.10.0","direct":true},)"
       R"({"id":"org.apache.commons:commons-lang3@3.12.0"}],"links":[)"
       R"({"source":"org.apache.commons:commons-text@1.10.0",)"
       R"("target":"org.apache.commons:commons-lang3@3.12.0"}]})"},
  };
  // The root's graph names lib a project (Gradle's identifier says so); lib reports itself.
  in.facts.projects = {
      {"shop:app@unspecified", ":", "shop", "app", "unspecified", ".", "build.gradle", "."},
      {"shop:lib@unspecified", ":lib", "shop", "lib", "unspecified", "lib", "build.gradle", "."},
      {"shop:lib@unspecified", ":lib", "shop", "lib", "unspecified", "lib", "build.gradle", "lib"}};
  return in;
}

// A build of two versioned projects (app at the root, lib) as the init script reports it: app
// depends on lib, guava, junit (for tests) and commons-text (for an annotation processor only);
// a project without a build file failed, lib misses a module, a build file failed with a long
// cause, and three directories differ only in bytes that are not UTF-8.
SbomInput Rich() {
  SbomInput in;
  in.repository = "shop/demo";
  in.commit = "0123abcd";
  in.tool_version = "v0.230";
  in.documents = {
      {"kelo-dep-graph.json",
       R"({"nodes":[{"id":"shop:lib@2.0","direct":true},)"
       R"({"id":"com.google.guava:guava@32.1.2-jre","direct":true},)"
       R"({"id":"junit:junit@4.13.2","direct":true},{"id":"org.hamcrest:hamcrest-core@1.3"},)"
       R"({"id":"org.apache.commons:commons-text@1.10.0","direct":true}],"links":[)"
       R"({"source":"junit:junit@4.13.2","target":"org.hamcrest:hamcrest-core@1.3"}]})"},
      {"lib/kelo-dep-graph.json",
       R"({"nodes":[{"id":"com.google.guava:guava@32.1.2-jre","direct":true}],"links":[]})"},
      {"caf\xe9/kelo-dep-graph.json", "{}"},
      {"caf\xe8/kelo-dep-graph.json", "{}"},
      {"caf\xef\xbf\xbd/kelo-dep-graph.json", "{}"},
  };
  in.facts.projects = {
      {"shop:app@2.0", ":", "shop", "app", "2.0", ".", "build.gradle", "."},
      {"shop:lib@2.0", ":lib", "shop", "lib", "2.0", "lib", "build.gradle.kts", "."},
      {"shop:lib@2.0", ":lib", "shop", "lib", "2.0", "lib", "build.gradle.kts", "lib"}};
  in.facts.modules = {
      {"com.google.guava:guava@32.1.2-jre",
       {"runtimeClasspath", "compileClasspath"},
       {"/c/guava.jar"},
       {{"The Apache Software License, Version 2.0",
         "http://www.apache.org/licenses/LICENSE-2.0.txt"}},
       ""},
      {"com.google.guava:guava@32.1.2-jre", {"testRuntimeClasspath"}, {"/c/guava.jar"}, {}, ""},
      {"junit:junit@4.13.2",
       {"testCompileClasspath"},
       {"/c/junit.jar"},
       {{"Eclipse Public License 1.0", ""}},
       ""},
      {"org.hamcrest:hamcrest-core@1.3",
       {"testRuntimeClasspath"},
       {},
       {{"Hamcrest Licence", "not a url"}},
       ""},
      {"org.apache.commons:commons-text@1.10.0",
       {"annotationProcessor"},
       {},
       {{"GPL2 w/ CPE", ""}},
       "org.apache.commons:commons-parent:54"},
  };
  for (ModuleFacts& m : in.facts.modules) m.reported_by = ".";
  in.facts.modules[1].reported_by = "lib";
  in.digests = {{"/c/guava.jar", {std::string(64, 'a'), std::string(128, 'b')}}};
  in.findings = {
      {Finding::Kind::kFailedBuildFile, "broken/build.gradle", "", "",
       "exit status 1 (" + std::string(400, 'x') + ")\nat line 2"},
      {Finding::Kind::kFailedProject, "tools", "", "", "Could not resolve all files"},
      {Finding::Kind::kUnresolved, "lib", "compileClasspath", "a:b:1", "Could not find a:b:1."}};
  return in;
}

// Every component by reference: the projects under metadata.component and the modules.
std::map<std::string, json> ByRef(const json& bom) {
  std::map<std::string, json> out;
  for (const json& c : bom["metadata"]["component"].value("components", json::array())) {
    out[c["bom-ref"]] = c;
  }
  for (const json& c : bom["components"]) out[c["bom-ref"]] = c;
  return out;
}

std::string Property(const json& component, std::string_view name) {
  for (const json& p : component.value("properties", json::array())) {
    if (p["name"] == name) return p["value"];
  }
  return "<none>";
}

std::map<std::string, std::set<std::string>> Relations(const json& bom) {
  std::map<std::string, std::set<std::string>> out;
  for (const json& d : bom["dependencies"]) {
    out[d["ref"]] = d["dependsOn"].get<std::set<std::string>>();
  }
  return out;
}

TEST(CycloneDx, RelationsFollowTheDocumentsWithProjectNodesAsProjects) {
  auto sbom = buildCycloneDx(TwoProjects());
  ASSERT_TRUE(sbom) << sbom.error().message();
  const json bom = json::parse(sbom->json);
  EXPECT_EQ(bom["bomFormat"], "CycloneDX");
  EXPECT_EQ(bom["specVersion"], "1.5");
  EXPECT_EQ(bom["metadata"]["component"]["name"], "app");  // the root project
  EXPECT_EQ(bom["metadata"]["component"]["version"], "0123abcd");
  EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["version"], "v0.230");

  std::vector<std::string> projects, refs;
  for (const json& c : bom["metadata"]["component"]["components"]) projects.push_back(c["bom-ref"]);
  EXPECT_THAT(projects, ElementsAre("project:.", "project:lib"));
  for (const json& c : bom["components"]) refs.push_back(c["bom-ref"]);
  EXPECT_THAT(refs, ElementsAre("pkg:maven/com.google.guava/guava@32.1.2%2Bjre",
                                "pkg:maven/org.apache.commons/commons-lang3@3.12.0",
                                "pkg:maven/org.apache.commons/commons-text@1.10.0"));
  EXPECT_EQ(sbom->projects, 2);
  EXPECT_EQ(sbom->modules, 3);

  const auto rel = Relations(bom);
  EXPECT_EQ(rel.at("repository"), (std::set<std::string>{"project:.", "project:lib"}));
  // The project node is the project lib, not a module: the root depends on lib and guava.
  EXPECT_EQ(
      rel.at("project:."),
      (std::set<std::string>{"project:lib", "pkg:maven/com.google.guava/guava@32.1.2%2Bjre"}));
  EXPECT_EQ(rel.at("project:lib"),
            (std::set<std::string>{"pkg:maven/org.apache.commons/commons-text@1.10.0"}));
  EXPECT_EQ(rel.at("pkg:maven/org.apache.commons/commons-text@1.10.0"),
            (std::set<std::string>{"pkg:maven/org.apache.commons/commons-lang3@3.12.0"}));
  EXPECT_THAT(rel.at("pkg:maven/org.apache.commons/commons-lang3@3.12.0"), IsEmpty());
  EXPECT_EQ(rel.size(), 6u);  // the repository and every component, once each
}

// The build's own projects are the components under metadata.component, with their identity
// and purl, and never modules of their own; the root is named after the root project and
// carries the repository's identity as properties.
TEST(CycloneDx, TheBuildsOwnProjectsAreItsComponentsNeverModules) {
  auto sbom = buildCycloneDx(Rich());
  ASSERT_TRUE(sbom) << sbom.error().message();
  const json bom = json::parse(sbom->json);
  const json& root = bom["metadata"]["component"];
  EXPECT_EQ(root["name"], "app");
  EXPECT_EQ(Property(root, "kelo-ci-sbom:repository"), "shop/demo");
  EXPECT_EQ(Property(root, "kelo-ci-sbom:commit"), "0123abcd");
  auto by_ref = ByRef(bom);
  const json& app = by_ref["project:."];
  EXPECT_EQ(app["name"], "app");
  EXPECT_EQ(app["group"], "shop");
  EXPECT_EQ(app["version"], "2.0");
  EXPECT_EQ(app["purl"], "pkg:maven/shop/app@2.0");
  EXPECT_EQ(Property(app, "kelo-ci-sbom:gradle-path"), ":");
  EXPECT_EQ(Property(by_ref["project:lib"], "kelo-ci-sbom:project-dir"), "lib");
  EXPECT_EQ(by_ref["project:lib"]["purl"], "pkg:maven/shop/lib@2.0");
  for (const json& c : bom["components"]) {
    EXPECT_NE(c.value("purl", ""), "pkg:maven/shop/lib@2.0");
  }
  EXPECT_EQ(Relations(bom).at("project:."),
            (std::set<std::string>{"project:lib", "pkg:maven/com.google.guava/guava@32.1.2-jre",
                                   "pkg:maven/junit/junit@4.13.2",
                                   "pkg:maven/org.apache.commons/commons-text@1.10.0"}));
  // A project without a build file that failed is a component with its cause.
  EXPECT_EQ(Property(by_ref["project:tools"], "kelo-ci-sbom:failed-project"),
            "Could not resolve all files");
  EXPECT_EQ(sbom->projects, 7);
  EXPECT_EQ(sbom->modules, 4);
}

// Scope, category, configurations, hashes and licences of each module; GitLab's properties of
// the document.
TEST(CycloneDx, ModulesCarryScopeHashesAndLicences) {
  auto sbom = buildCycloneDx(Rich());
  ASSERT_TRUE(sbom);
  const json bom = json::parse(sbom->json);
  auto by_ref = ByRef(bom);
  const json& guava = by_ref["pkg:maven/com.google.guava/guava@32.1.2-jre"];
  EXPECT_EQ(guava["scope"], "required");
  EXPECT_EQ(Property(guava, "gitlab:dependency_scanning:category"), "production");
  EXPECT_EQ(Property(guava, "kelo-ci-sbom:configurations"),
            "compileClasspath, runtimeClasspath, testRuntimeClasspath");
  EXPECT_EQ(guava["hashes"],
            json::parse(R"([{"alg":"SHA-256","content":")" + std::string(64, 'a') +
                        R"("},{"alg":"SHA-512","content":")" + std::string(128, 'b') + R"("}])"));
  EXPECT_EQ(guava["licenses"], json::parse(R"([{"license":{"id":"Apache-2.0"}}])"));
  const json& junit = by_ref["pkg:maven/junit/junit@4.13.2"];
  EXPECT_EQ(junit["scope"], "optional");
  EXPECT_EQ(Property(junit, "gitlab:dependency_scanning:category"), "test");
  EXPECT_FALSE(junit.contains("hashes"));  // no digest of its file
  EXPECT_EQ(junit["licenses"], json::parse(R"([{"license":{"id":"EPL-1.0"}}])"));
  const json& hamcrest = by_ref["pkg:maven/org.hamcrest/hamcrest-core@1.3"];
  EXPECT_EQ(hamcrest["licenses"], json::parse(R"([{"license":{"name":"Hamcrest Licence"}}])"));
  const json& text = by_ref["pkg:maven/org.apache.commons/commons-text@1.10.0"];
  EXPECT_EQ(text["scope"], "excluded");  // an annotation processor's only
  EXPECT_EQ(Property(text, "gitlab:dependency_scanning:category"), "development");
  // Its only licence, one with an exception, is an SPDX expression; a parent POM gave it.
  EXPECT_EQ(text["licenses"],
            json::parse(R"([{"expression":"GPL-2.0-only WITH Classpath-exception-2.0"}])"));
  EXPECT_EQ(Property(text, "kelo-ci-sbom:license-from"), "org.apache.commons:commons-parent:54");
  EXPECT_EQ(Property(guava, "kelo-ci-sbom:license-from"), "<none>");
  const json& meta = bom["metadata"];
  EXPECT_EQ(Property(meta, "gitlab:meta:schema_version"), "1");
  EXPECT_EQ(Property(meta, "gitlab:dependency_scanning:input_file:path"), "build.gradle");
  EXPECT_EQ(Property(meta, "gitlab:dependency_scanning:package_manager:name"), "gradle");
}

// CycloneDX takes an expression only as a component's one licence: beside another licence, the
// one with an exception keeps its name and URL; the same licence twice is written once.
TEST(CycloneDx, ALicenceWithAnExceptionBesideAnotherKeepsItsName) {
  SbomInput in;
  in.documents = {{"kelo-dep-graph.json", R"({"nodes":[{"id":"javax.a:api@1.0","direct":true}]})"}};
  in.facts.modules = {{"javax.a:api@1.0",
                       {"runtimeClasspath"},
                       {},
                       {{"CDDL 1.1", "https://oss.oracle.com/cddl"},
                        {"GPL2 w/ CPE", "https://openjdk.org/legal/gplv2+ce.html"},
                        {"CDDL v1.1", ""}},
                       ""}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  const json api = ByRef(json::parse(sbom->json))["pkg:maven/javax.a/api@1.0"];
  EXPECT_EQ(api["licenses"], json::parse(R"([{"license":{"id":"CDDL-1.1"}},)"
                                         R"({"license":{"name":"GPL2 w/ CPE",)"
                                         R"("url":"https://openjdk.org/legal/gplv2+ce.html"}}])"));
}

// Complete only when nothing failed, everything resolved and every graph was read.
TEST(CycloneDx, CompositionsSayWhetherTheInventoryIsComplete) {
  SbomInput in = Rich();
  EXPECT_EQ(json::parse(buildCycloneDx(in)->json)["compositions"],
            json::parse(R"([{"aggregate":"incomplete","assemblies":["repository"]}])"));
  in.findings.clear();
  EXPECT_EQ(json::parse(buildCycloneDx(in)->json)["compositions"][0]["aggregate"], "complete");
  in.findings.push_back({Finding::Kind::kUnresolved, ".", "compileClasspath", "a:b:1", "x"});
  EXPECT_EQ(json::parse(buildCycloneDx(in)->json)["compositions"][0]["aggregate"], "incomplete");
  in.findings.clear();
  in.documents.push_back({"odd/kelo-dep-graph.json", "{not json"});
  EXPECT_EQ(json::parse(buildCycloneDx(in)->json)["compositions"][0]["aggregate"], "incomplete");
}

// Directories whose names are not UTF-8 keep bom-refs and names of their own; a long cause is
// cut to its first line and a few hundred bytes, marked as cut.
TEST(CycloneDx, NamesThatAreNotUtf8AndLongCausesStayApart) {
  auto sbom = buildCycloneDx(Rich());
  ASSERT_TRUE(sbom);
  auto by_ref = ByRef(json::parse(sbom->json));
  for (const auto& [ref, name] :
       {std::pair{"project:caf%E9", "caf%E9"}, std::pair{"project:caf%E8", "caf%E8"},
        std::pair{"project:caf\xef\xbf\xbd", "caf\xef\xbf\xbd"}}) {
    ASSERT_TRUE(by_ref.contains(ref)) << ref;
    EXPECT_EQ(by_ref[ref]["name"], name);
  }
  const std::string failed = Property(by_ref["project:broken"], "kelo-ci-sbom:failed-build-file");
  EXPECT_THAT(failed, ::testing::StartsWith("broken/build.gradle: exit status 1 (xxx"));
  EXPECT_THAT(failed, ::testing::EndsWith(kCutMark));
  EXPECT_LE(failed.size(), std::string_view("broken/build.gradle: ").size() + kCauseBytes +
                               std::string_view(kCutMark).size());
  // The root's build file is named as every other path is.
  SbomInput odd = Rich();
  odd.facts.projects[0].build_file = "b\xe9.gradle";
  EXPECT_EQ(Property(json::parse(buildCycloneDx(odd)->json)["metadata"],
                     "gitlab:dependency_scanning:input_file:path"),
            "b%E9.gradle");
}

TEST(CycloneDx, AProjectNodeWithoutItsDirectoryStaysAComponentWithoutPurl) {
  SbomInput in;
  in.repository = "r";
  in.documents = {
      {"app/kelo-dep-graph.json", R"({"nodes":[{"id":"shop:missing@unspecified"}],"links":[]})"}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  const json bom = json::parse(sbom->json);
  ASSERT_EQ(bom["components"].size(), 1u);
  const json& node = bom["components"][0];
  EXPECT_EQ(node["bom-ref"], "gradle-project:shop:missing@unspecified");
  EXPECT_FALSE(node.contains("purl"));
  EXPECT_FALSE(node.contains("version"));
  EXPECT_EQ(Relations(bom).at("project:app"),
            (std::set<std::string>{"gradle-project:shop:missing@unspecified"}));
  EXPECT_EQ(sbom->modules, 0);
}

// A build that consumes a released version of what it builds: kotlin's compiler resolves the
// module org.jetbrains.kotlin:kotlin-stdlib@1.3.31 from a repository, while app depends on the
// project :stdlib, whose coordinates are the same. Gradle's identifier decides: the module is a
// component with its hash, the project is the project, and a project's relations are what its
// own graph resolved, not what it brought into another's.
TEST(CycloneDx, AnExternalModuleWithAProjectsCoordinatesStaysAModule) {
  const std::string k = "org.jetbrains.kotlin:kotlin-stdlib@1.3.31";
  SbomInput in;
  in.documents = {
      {"compiler/kelo-dep-graph.json",
       R"({"nodes":[{"id":")" + k +
           R"(","direct":true},{"id":"org.jetbrains:annotations@13.0"}],)"
           R"("links":[{"source":")" +
           k + R"(","target":"org.jetbrains:annotations@13.0"}]})"},
      {"app/kelo-dep-graph.json", R"({"nodes":[{"id":")" + k +
                                      R"(","direct":true},{"id":"g:only-via-stdlib@1"}],)"
                                      R"("links":[{"source":")" +
                                      k + R"(","target":"g:only-via-stdlib@1"}]})"},
      {"libraries/stdlib/kelo-dep-graph.json",
       R"({"nodes":[{"id":"org.jetbrains:annotations@13.0","direct":true}],"links":[]})"},
  };
  in.facts.projects = {{k, ":kotlin-stdlib", "org.jetbrains.kotlin", "kotlin-stdlib", "1.3.31",
                        "libraries/stdlib", "build.gradle", "libraries/stdlib"},
                       {k, ":kotlin-stdlib", "org.jetbrains.kotlin", "kotlin-stdlib", "1.3.31",
                        "libraries/stdlib", "build.gradle", "app"},
                       {"org.jetbrains.kotlin:compiler@1.3.31", ":compiler", "org.jetbrains.kotlin",
                        "compiler", "1.3.31", "compiler", "build.gradle.kts", "compiler"}};
  in.facts.modules = {{k, {"kotlinCompilerClasspath"}, {"/c/kotlin-stdlib-1.3.31.jar"}, {}},
                      {"org.jetbrains:annotations@13.0", {"kotlinCompilerClasspath"}, {}, {}},
                      {"g:only-via-stdlib@1", {"runtimeClasspath"}, {}, {}}};
  in.facts.modules[0].reported_by = in.facts.modules[1].reported_by = "compiler";
  in.facts.modules[2].reported_by = "app";
  in.digests = {{"/c/kotlin-stdlib-1.3.31.jar", {std::string(64, 'e'), std::string(128, 'f')}}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  const json bom = json::parse(sbom->json);
  auto by_ref = ByRef(bom);
  const std::string purl = "pkg:maven/org.jetbrains.kotlin/kotlin-stdlib@1.3.31";
  ASSERT_TRUE(by_ref.contains(purl)) << sbom->json;
  EXPECT_EQ(by_ref[purl]["hashes"][0]["content"], std::string(64, 'e'));
  EXPECT_EQ(by_ref[purl]["scope"], "excluded");
  EXPECT_EQ(by_ref["project:libraries/stdlib"]["purl"], purl);  // the project keeps its identity
  const auto rel = Relations(bom);
  EXPECT_EQ(rel.at("project:compiler"), (std::set<std::string>{purl}));
  EXPECT_EQ(rel.at(purl), (std::set<std::string>{"pkg:maven/org.jetbrains/annotations@13.0"}));
  EXPECT_EQ(rel.at("project:app"), (std::set<std::string>{"project:libraries/stdlib"}));
  EXPECT_EQ(rel.at("project:libraries/stdlib"),
            (std::set<std::string>{"pkg:maven/org.jetbrains/annotations@13.0"}));
  EXPECT_EQ(sbom->projects, 3);
}

// The component is the module Gradle selected, with the version asked for as a property; the
// purl's qualifiers come from the artifact whose hash the component carries.
TEST(CycloneDx, ModulesAreWhatGradleSelectedWithTheirArtifactsQualifiers) {
  SbomInput in;
  in.documents = {{"kelo-dep-graph.json",
                   R"({"nodes":[{"id":"org.apache.logging.log4j:log4j-core@2.1","direct":true},)"
                   R"({"id":"org.jacoco:org.jacoco.agent@0.8.6","direct":true},)"
                   R"({"id":"g:dist@1","direct":true},{"id":"g:plain@1","direct":true}]})"}};
  ModuleFacts log4j{"org.apache.logging.log4j:log4j-core@2.1",
                    {"runtimeClasspath"},
                    {"/m/log4j-core-2.19.0.jar"},
                    {}};
  log4j.selected_group = "org.apache.logging.log4j";
  log4j.selected_name = "log4j-core";
  log4j.selected_version = "2.19.0";
  log4j.requested = {"2.0"};
  ModuleFacts agent{"org.jacoco:org.jacoco.agent@0.8.6",
                    {"jacocoAgent"},
                    {"/m/agent-0.8.6-runtime.jar", "/m/agent-0.8.6.jar"},
                    {}};
  agent.artifacts = {{"/m/agent-0.8.6-runtime.jar", "runtime", "jar"},
                     {"/m/agent-0.8.6.jar", "", "jar"}};
  ModuleFacts dist{"g:dist@1", {"runtime"}, {"/m/dist-1-bin.tar.gz"}, {}};
  dist.artifacts = {{"/m/dist-1-bin.tar.gz", "bin", "tar.gz"}};
  ModuleFacts plain{"g:plain@1", {"runtime"}, {"/m/plain-1.jar"}, {}};
  plain.selected_group = "g";
  plain.selected_name = "plain";
  plain.selected_version = "1";
  plain.artifacts = {{"/m/plain-1.jar", "", "jar"}};
  in.facts.modules = {log4j, agent, dist, plain};
  for (ModuleFacts& m : in.facts.modules) m.reported_by = ".";
  in.digests = {{"/m/log4j-core-2.19.0.jar", {std::string(64, '1'), std::string(128, '2')}},
                {"/m/agent-0.8.6-runtime.jar", {std::string(64, '3'), std::string(128, '4')}}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  auto by_ref = ByRef(json::parse(sbom->json));
  const json& core = by_ref["pkg:maven/org.apache.logging.log4j/log4j-core@2.19.0"];
  EXPECT_EQ(core["version"], "2.19.0");
  EXPECT_EQ(core["purl"], "pkg:maven/org.apache.logging.log4j/log4j-core@2.19.0");
  EXPECT_EQ(core["hashes"][0]["content"], std::string(64, '1'));
  EXPECT_EQ(Property(core, "kelo-ci-sbom:requested-version"), "2.0, 2.1");
  const json& jacoco = by_ref["pkg:maven/org.jacoco/org.jacoco.agent@0.8.6?classifier=runtime"];
  EXPECT_EQ(jacoco["hashes"][0]["content"], std::string(64, '3'));
  EXPECT_EQ(by_ref["pkg:maven/g/dist@1?classifier=bin&type=tar.gz"]["name"], "dist");
  EXPECT_EQ(Property(by_ref["pkg:maven/g/plain@1"], "kelo-ci-sbom:requested-version"), "<none>");
  EXPECT_EQ(by_ref.size(), 5u) << sbom->json;  // the root project and four modules
}

// Every project is a component, one without a graph too, and the root component is named after
// the root project; a project without a group has no purl, and says why. Each component sits at
// the build file of the first project that declares it, else of the first whose graph holds it.
TEST(CycloneDx, EveryProjectIsAComponentPlacedAtItsBuildFile) {
  SbomInput in;
  in.repository = "https://git.example/shop/demo.git";
  in.documents = {
      {"app/kelo-dep-graph.json",
       R"({"nodes":[{"id":"g:direct-in-both@1","direct":true},{"id":"g:direct-in-lib@1"}],)"
       R"("links":[{"source":"g:direct-in-both@1","target":"g:direct-in-lib@1"}]})"},
      {"lib/kelo-dep-graph.json", R"({"nodes":[{"id":"g:direct-in-both@1","direct":true},)"
                                  R"({"id":"g:direct-in-lib@1","direct":true}]})"},
      {"buildSrc/kelo-dep-graph.json", "{}"}};
  in.facts.projects = {
      {"shop:demo@unspecified", ":", "shop", "demo", "unspecified", ".", "build.gradle", "."},
      {"shop:app@1", ":app", "shop", "app", "1", "app", "build.gradle", "app"},
      {"shop:lib@1", ":lib", "shop", "lib", "1", "lib", "lib.gradle.kts", "lib"},
      {":buildSrc@unspecified", ":", "", "buildSrc", "unspecified", "buildSrc", "build.gradle",
       "buildSrc"}};
  in.facts.modules = {{"g:direct-in-both@1", {"runtimeClasspath"}, {}, {}},
                      {"g:direct-in-lib@1", {"runtimeClasspath"}, {}, {}},
                      {"g:direct-in-both@1", {"runtimeClasspath"}, {}, {}},
                      {"g:direct-in-lib@1", {"runtimeClasspath"}, {}, {}}};
  in.facts.modules[0].reported_by = in.facts.modules[1].reported_by = "app";
  in.facts.modules[2].reported_by = in.facts.modules[3].reported_by = "lib";
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  const json bom = json::parse(sbom->json);
  EXPECT_EQ(bom["metadata"]["component"]["name"], "demo");
  auto by_ref = ByRef(bom);
  EXPECT_EQ(by_ref["project:."]["purl"], "pkg:maven/shop/demo");
  EXPECT_EQ(sbom->projects, 4);
  const json& build_src = by_ref["project:buildSrc"];
  EXPECT_FALSE(build_src.contains("purl"));
  EXPECT_EQ(Property(build_src, "kelo-ci-sbom:no-purl"),
            "project buildSrc (:) has no group, which a Maven purl needs; set group in "
            "buildSrc/build.gradle to give it one");
  const std::string at = "gitlab:dependency_scanning:input_file:path";
  EXPECT_EQ(Property(by_ref["pkg:maven/g/direct-in-both@1"], at), "app/build.gradle");
  EXPECT_EQ(Property(by_ref["pkg:maven/g/direct-in-lib@1"], at), "lib/lib.gradle.kts");
  EXPECT_EQ(Property(by_ref["project:lib"], at), "lib/lib.gradle.kts");
  EXPECT_EQ(Property(by_ref["project:."], at), "build.gradle");
  EXPECT_EQ(Property(bom["metadata"], at), "build.gradle");
}

TEST(CycloneDx, SameInputGivesSameBytesWhateverTheDocumentOrder) {
  SbomInput in = TwoProjects();
  auto first = buildCycloneDx(in);
  std::reverse(in.documents.begin(), in.documents.end());
  auto reversed = buildCycloneDx(in);
  ASSERT_TRUE(first && reversed);
  EXPECT_EQ(first->json, reversed->json);
  EXPECT_EQ(first->json, buildCycloneDx(TwoProjects())->json);
  EXPECT_EQ(first->json.find("timestamp"), std::string::npos);
  EXPECT_EQ(first->json.find("serialNumber"), std::string::npos);
}

TEST(CycloneDx, FailedBuildFilesAndUnreadableDocumentsAreProjectProperties) {
  SbomInput in = TwoProjects();
  in.findings = {{Finding::Kind::kFailedBuildFile, "broken/build.gradle", "", "",
                  "exit status 1 (Could not resolve all files)"}};
  in.documents.push_back({"odd/kelo-dep-graph.json", "{not json"});
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  EXPECT_EQ(sbom->failed_files, 1);
  EXPECT_THAT(sbom->unreadable, ElementsAre(::testing::StartsWith("odd/kelo-dep-graph.json: ")));
  const json bom = json::parse(sbom->json);
  std::map<std::string, json> by_ref = ByRef(bom);
  ASSERT_TRUE(by_ref.contains("project:broken"));
  EXPECT_EQ(by_ref["project:broken"]["properties"][1],
            json({{"name", "kelo-ci-sbom:failed-build-file"},
                  {"value", "broken/build.gradle: exit status 1 (Could not resolve all files)"}}));
  ASSERT_TRUE(by_ref.contains("project:odd"));
  EXPECT_EQ(by_ref["project:odd"]["properties"][1]["name"], "kelo-ci-sbom:unreadable-graph");
  EXPECT_THAT(Relations(bom).at("project:odd"), IsEmpty());
}

TEST(CycloneDx, EscapesAsTheProjectWriterDoes) {
  SbomInput in;
  in.repository = "a<b>&c";
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  EXPECT_NE(sbom->json.find(R"("name":"a\u003cb\u003e\u0026c")"), std::string::npos);
}

// The documents the SBOM validator of the release checks against: the strict CycloneDX 1.5 and
// 1.6 JSON schemas (tools/release, installed by scripts/install-deps.sh), and every purl read
// by packageurl-js and, written back, read the same. A partial SBOM, with every kind of component,
// licence, hash and property, and names that are not UTF-8.
TEST(CycloneDx, ValidatesAgainstTheCycloneDx15And16Schemas) {
  const std::string tools = std::string(KELO_SOURCE_DIR) + "/tools/release";
  ASSERT_TRUE(testing::PathExists(tools + "/node_modules/@cyclonedx/cyclonedx-library"))
      << "run scripts/install-deps.sh (npm ci in tools/release)";
  SbomInput in = Rich();
  in.facts.files = {{".", "/r/libs/a.jar", "libs/a.jar", {"compileClasspath"}},
                    {"lib", "/opt/sdk/caf\xe9.jar", "", {}}};
  in.digests["/r/libs/a.jar"] = {std::string(64, 'c'), std::string(128, 'd')};
  in.documents.push_back({"odd/kelo-dep-graph.json", "[]"});
  in.documents.push_back({"x/kelo-dep-graph.json",
                          R"({"nodes":[{"id":"nocolon"},{"id":"g:a b@1+x","direct":true}]})"});
  testing::TempDir tmp;
  std::vector<std::pair<std::string, bool>> files;
  for (const char* version : {"1.5", "1.6"}) {
    in.spec_version = version;
    auto sbom = buildCycloneDx(in);
    ASSERT_TRUE(sbom);
    EXPECT_EQ(json::parse(sbom->json)["compositions"][0]["aggregate"], "incomplete");
    files.emplace_back(tmp.WriteFile(StrCat("sbom-", version, ".cdx.json"), sbom->json), true);
    // A copy that breaks the schema shows that the validator looks.
    json broken = json::parse(sbom->json);
    broken["components"][0]["bom-ref"] = 7;
    files.emplace_back(tmp.WriteFile(StrCat("broken-", version, ".cdx.json"), broken.dump()),
                       false);
    // Purls the schema takes but a purl parser rejects: no namespace for Maven, a qualifier that
    // starts with a digit.
    for (const char* purl : {"pkg:maven/buildSrc", "pkg:maven/g/a@1?1bad=x"}) {
      json bad = json::parse(sbom->json);
      for (json& c : bad["components"]) {
        if (!c.contains("purl")) continue;
        c["purl"] = purl;
        break;
      }
      files.emplace_back(
          tmp.WriteFile(StrCat("purl-", files.size(), "-", version, ".cdx.json"), bad.dump()),
          false);
    }
  }
  for (const auto& [path, valid] : files) {
    SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", tools + "/validate.js", path};
    auto child = Subprocess::Start(options);
    ASSERT_TRUE(child) << child.error().message();
    std::string out, err;
    child->ReadAll(&out, &err);
    EXPECT_EQ(static_cast<bool>(child->Wait()), valid) << path << ": " << out << err;
  }
}

// A file a project declares (files(), fileTree()) is a component of type file named by its path
// below the repository, or by its file name alone when it lies outside; two projects that declare
// it share it, with the configurations of both; files outside that share a file name stay apart.
TEST(CycloneDx, DeclaredFilesAreFileComponentsOfTheirProjects) {
  SbomInput in;
  in.documents = {{"kelo-dep-graph.json", R"({"nodes":[{"id":"g:m@1","direct":true}]})"},
                  {"app/kelo-dep-graph.json", "{}"}};
  in.facts.files = {
      {".", "/r/libs/a.jar", "libs/a.jar", {"testCompileClasspath"}},
      {"app", "/r/libs/a.jar", "libs/a.jar", {"runtimeClasspath"}},
      {"app", "/opt/sdk/platforms/android.jar", "", {"compileOnly"}},
      {"app", "/home/ci/other/android.jar", "", {"compileOnly"}},
      {"app", "/r/app/libs/caf\xe9.aar", "app/libs/caf\xe9.aar", {"annotationProcessor"}},
  };
  in.digests = {{"/r/libs/a.jar", {std::string(64, 'a'), std::string(128, 'b')}},
                {"/opt/sdk/platforms/android.jar", {std::string(64, 'c'), std::string(128, 'd')}}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  EXPECT_EQ(sbom->json.find("/r/"), std::string::npos) << "a path of the build machine";
  EXPECT_EQ(sbom->json.find("/opt/"), std::string::npos) << "a path of the build machine";
  EXPECT_EQ(sbom->json.find("/home/"), std::string::npos) << "a path of the build machine";
  const json bom = json::parse(sbom->json);
  auto by_ref = ByRef(bom);

  const json& shared = by_ref["file:libs/a.jar"];
  EXPECT_EQ(shared["type"], "file");
  EXPECT_EQ(shared["name"], "libs/a.jar");
  EXPECT_FALSE(shared.contains("purl"));
  EXPECT_FALSE(shared.contains("version"));
  EXPECT_EQ(shared["scope"], "required");
  EXPECT_EQ(Property(shared, "kelo-ci-sbom:configurations"),
            "runtimeClasspath, testCompileClasspath");
  EXPECT_EQ(Property(shared, "kelo-ci-sbom:outside-repository"), "<none>");
  EXPECT_EQ(shared["hashes"],
            json::parse(R"([{"alg":"SHA-256","content":")" + std::string(64, 'a') +
                        R"("},{"alg":"SHA-512","content":")" + std::string(128, 'b') + R"("}])"));

  // Outside: the file name only, said to lie outside; the path orders the two that share it.
  const json& home = by_ref["outside-file:android.jar"];
  const json& sdk = by_ref["outside-file:android.jar#2"];
  for (const json* outside : {&home, &sdk}) {
    EXPECT_EQ((*outside)["type"], "file");
    EXPECT_EQ((*outside)["name"], "android.jar");
    EXPECT_EQ(Property(*outside, "kelo-ci-sbom:outside-repository"), "true");
    EXPECT_EQ((*outside)["scope"], "optional");  // compiled against, not shipped
  }
  EXPECT_FALSE(home.contains("hashes"));
  EXPECT_EQ(sdk["hashes"][0]["content"], std::string(64, 'c'));

  const json& aar = by_ref["file:app/libs/caf%E9.aar"];
  EXPECT_EQ(aar["name"], "app/libs/caf%E9.aar");  // not UTF-8: escaped as every name
  EXPECT_EQ(aar["scope"], "excluded");            // an annotation processor's only
  EXPECT_EQ(Property(aar, "gitlab:dependency_scanning:category"), "development");

  auto relations = Relations(bom);
  EXPECT_EQ(relations["project:."], (std::set<std::string>{"file:libs/a.jar", "pkg:maven/g/m@1"}));
  EXPECT_EQ(relations["project:app"],
            (std::set<std::string>{"file:libs/a.jar", "outside-file:android.jar",
                                   "outside-file:android.jar#2", "file:app/libs/caf%E9.aar"}));
  EXPECT_THAT(relations["file:libs/a.jar"], IsEmpty());
  EXPECT_EQ(sbom->modules, 1);  // a file is no module
}

// A declared file is read only when asked (KELO_SBOM_HASHES), once however many projects declare
// it; one of the repository never through a symbolic link, one outside as a module's jar is read.
TEST(DigestArtifacts, ReadsDeclaredFilesOnlyWhereTheyLie) {
  testing::TempDir tmp;
  // The scan root is free of links, as the agent resolves it.
  const std::string top = std::filesystem::canonical(tmp.path()).string();
  const std::string repo = top + "/repo";
  tmp.WriteFile("repo/libs/a.jar", "abc");
  tmp.WriteFile("secret", "not the repository's");
  tmp.WriteFile("sdk.jar", "abc");
  const std::string jar = repo + "/libs/a.jar";
  const std::string sdk_link = top + "/sdk-link.jar";
  ASSERT_EQ(::symlink((top + "/secret").c_str(), (repo + "/libs/link.jar").c_str()), 0);
  ASSERT_EQ(::symlink(top.c_str(), (repo + "/up").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/sdk.jar").c_str(), sdk_link.c_str()), 0);
  GraphFacts facts;
  facts.files = {{".", jar, "libs/a.jar", {}},
                 {"app", jar, "libs/a.jar", {}},
                 {".", repo + "/libs/link.jar", "libs/link.jar", {}},
                 {".", repo + "/up/secret", "up/secret", {}},
                 {".", repo + "/libs/gone.jar", "libs/gone.jar", {}},
                 {".", sdk_link, "", {}}};
  std::vector<std::string> unreadable;
  EXPECT_THAT(digestArtifacts(facts, false, &unreadable), IsEmpty());
  EXPECT_THAT(unreadable, IsEmpty());

  const std::map<std::string, FileDigests> digests = digestArtifacts(facts, true, &unreadable);
  std::set<std::string> read;
  for (const auto& [path, d] : digests) {
    read.insert(path);
    EXPECT_EQ(d.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  EXPECT_EQ(read, (std::set<std::string>{jar, sdk_link}));
  EXPECT_THAT(unreadable, UnorderedElementsAre(repo + "/libs/link.jar lies behind a symbolic link",
                                               repo + "/up/secret lies behind a symbolic link",
                                               ::testing::HasSubstr(repo + "/libs/gone.jar")));
}

// What did not resolve is a property of its project: once per selector with every configuration
// that asked for it and each distinct cause, a whole configuration once, the cause's first line
// only. Their number is the count the log and the step summary give.
TEST(CycloneDx, UnresolvedDependenciesArePropertiesOfTheirProject) {
  SbomInput in = TwoProjects();
  const std::string missing = "Could not find com.example:absent:1.0.\nSearched in:\n  file:/x";
  const auto u = Finding::Kind::kUnresolved;
  in.findings = {
      {u, "lib", "runtimeClasspath", "com.example:absent:1.0", missing},
      // The same cause without the lines past its first is the same cause.
      {u, "lib", "testRuntimeClasspath", "com.example:absent:1.0",
       "Could not find com.example:absent:1.0."},
      {u, "lib", "compileClasspath", "com.example:absent:1.0", missing},
      {u, "lib", "compileClasspath", "com.example:other:2", "Could not find com.example:other:2."},
      // Another cause of the same module in another configuration: still one dependency.
      {u, "lib", "testCompileClasspath", "com.example:other:2", "Could not GET other-2.pom."},
      {u, ".", "conflicting", "", "Conflict found for module 'x:y'"},
      {u, ".", "conflicting", "", "Conflict found for module 'x:y'"},
      // A project that wrote no document still shows what it missed.
      {u, "gone", "compileClasspath", "a:b:1", "Could not find a:b:1."}};
  auto sbom = buildCycloneDx(in);
  ASSERT_TRUE(sbom);
  EXPECT_THAT(
      sbom->unresolved,
      ElementsAre(
          std::pair{".", "configuration conflicting not resolved: Conflict found for module 'x:y'"},
          std::pair{"gone", "a:b:1 in compileClasspath: Could not find a:b:1."},
          std::pair{"lib",
                    "com.example:absent:1.0 in compileClasspath, runtimeClasspath, "
                    "testRuntimeClasspath: Could "
                    "not find com.example:absent:1.0. [cut; the log has the whole text]"},
          std::pair{"lib",
                    "com.example:other:2 in compileClasspath, testCompileClasspath: Could not GET "
                    "other-2.pom.; Could not find com.example:other:2."}));
  EXPECT_EQ(countUnresolved(in.findings).dependencies,
            static_cast<int64_t>(sbom->unresolved.size()));
  EXPECT_EQ(countUnresolved(in.findings).projects, 3);
  EXPECT_EQ(countUnresolved(in.findings).configurations, 6);
  const json bom = json::parse(sbom->json);
  std::map<std::string, std::vector<std::string>> unresolved_of;
  for (const auto& [ref, c] : ByRef(bom)) {
    for (const json& p : c.value("properties", json::array())) {
      if (p["name"] == "kelo-ci-sbom:unresolved-dependency") {
        unresolved_of[c["bom-ref"]].push_back(p["value"]);
      }
    }
  }
  EXPECT_EQ(unresolved_of["project:lib"].size(), 2u);
  EXPECT_EQ(unresolved_of["project:."].size(), 1u);
  EXPECT_EQ(unresolved_of["project:gone"].size(), 1u);
  EXPECT_EQ(sbom->projects, 3);
  // The order of the input does not change a byte.
  std::ranges::reverse(in.findings);
  EXPECT_EQ(buildCycloneDx(in)->json, sbom->json);
}

// Only the file each module shows is read: the first of its files that can be read. A file
// past it is never opened, not even in another project's report, and a file two modules share
// is read once.
TEST(DigestArtifacts, ReadsTheFileEachModuleShowsAndNoOther) {
  testing::TempDir tmp;
  const std::string jar = tmp.WriteFile("a.jar", "abc");
  const std::string other = tmp.WriteFile("a-extra.jar", "other");
  const std::string missing = tmp.Join("gone.jar");
  const std::string never = tmp.Join("never.jar");
  GraphFacts facts;
  facts.modules = {{"g:a@1", {"compileClasspath"}, {missing, jar, never}, {}, ""},
                   {"g:a@1", {"runtimeClasspath"}, {other, never}, {}, ""},
                   {"g:b@1", {"compileClasspath"}, {jar, other}, {}, ""}};
  std::vector<std::string> unreadable;
  const std::map<std::string, FileDigests> digests = digestArtifacts(facts, false, &unreadable);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests.begin()->first, jar);
  EXPECT_EQ(digests.begin()->second.sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THAT(unreadable, ElementsAre(::testing::HasSubstr(missing)));

  // The module shows the digest that was read.
  SbomInput in;
  in.documents = {{"kelo-dep-graph.json", R"({"nodes":[{"id":"g:a@1","direct":true}]})"}};
  in.facts = facts;
  in.digests = digests;
  const json bom = json::parse(buildCycloneDx(in)->json);
  EXPECT_EQ(bom["components"][0]["hashes"][0]["content"], digests.begin()->second.sha256);
}

// One file under two paths (a link, a second module) is read once and counts once towards the
// run's limit; the kernel's trees are refused by where they lie, whatever the link's name; past
// the limit, hashing ends.
TEST(DigestArtifacts, OncePerFileNothingFromTheKernelAndAtMostTheLimit) {
  testing::TempDir tmp;
  const std::string big = tmp.WriteFile("big.jar", std::string(1000, 'x'));
  const std::string alias = tmp.Join("alias.jar");
  ASSERT_EQ(::symlink(big.c_str(), alias.c_str()), 0);
  const std::string status = tmp.Join("status.jar");
  ASSERT_EQ(::symlink("/proc/self/status", status.c_str()), 0);
  const std::string second = tmp.WriteFile("second.jar", std::string(1000, 'y'));
  GraphFacts facts;
  facts.modules = {{"g:a@1", {"compileClasspath"}, {big}, {}, ""},
                   {"g:b@1", {"compileClasspath"}, {alias}, {}, ""},
                   {"g:c@1", {"compileClasspath"}, {status}, {}, ""},
                   {"g:d@1", {"compileClasspath"}, {second}, {}, ""}};
  std::vector<std::string> unreadable;
  bool limited = false;
  const auto digests = digestArtifacts(facts, false, &unreadable, 1500, &limited);
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ(digests.at(alias).sha256, digests.at(big).sha256);
  EXPECT_THAT(unreadable, ElementsAre(status + ": not hashed, it lies in /proc"));
  EXPECT_TRUE(limited);
  EXPECT_FALSE(digests.contains(second));

  unreadable.clear();
  EXPECT_EQ(digestArtifacts(facts, false, &unreadable, 2000, &limited).size(), 3u);
  EXPECT_FALSE(limited);
}

}  // namespace
}  // namespace kelo
