// Every way out of a run ends the same way on the CI platform's screen: nothing left open, the
// stage table with its total, the step summary written last with the upload's outcome and the
// exit code, one error for the step on the job's page; a cancel included. And a warning is one
// line on the console.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the platform's log viewer still has open at the end of out, read as the platform reads
// it: on GitHub, groups (no command counts while commands are stopped, until the token's line);
// on GitLab, sections by name. Empty when everything was closed.
std::vector<std::string> LeftOpen(const std::string& out, bool gitlab) {
  std::vector<std::string> open;
  std::string stopped_until;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (gitlab) {
      const size_t start = line.find("section_start:");
      const size_t end = line.find("section_end:");
      const auto name = [&](size_t at) {
        const size_t id = line.find(':', at) + 1;
        const size_t id_end = line.find_first_of("[\r", id);
        return line.substr(id, id_end - id);
      };
      if (start != std::string::npos) open.push_back(name(start + 14));
      if (end != std::string::npos) std::erase(open, name(end + 12));
      continue;
    }
    if (!stopped_until.empty()) {
      if (line == stopped_until) stopped_until.clear();
      continue;
    }
    if (line.starts_with("::stop-commands::")) stopped_until = "::" + line.substr(17) + "::";
    if (line.starts_with("::group::")) open.push_back(line.substr(9));
    if (line == "::endgroup::" && !open.empty()) open.pop_back();
  }
  if (!stopped_until.empty()) open.push_back("commands stopped until " + stopped_until);
  return open;
}

JobEnv GitLabJob(const DevGateway& gw) {
  return Job(gw, {{"GITLAB_CI", "true"},
                  {"CI_PROJECT_PATH", "shop/demo"},
                  {"CI_PROJECT_URL", "https://gitlab.example.com/shop/demo"},
                  {"CI_PIPELINE_SOURCE", "push"},
                  {"CI_COMMIT_REF_NAME", "main"},
                  {"CI_COMMIT_SHA", "0123abcd"}});
}

bool ProcessGroupGone(int pgid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reads the first line of path once it has one; 0 when it never comes.
int PidFrom(const std::string& path) {
  for (int i = 0; i < 1500; ++i) {
    const std::string text = PathExists(path) ? ReadFile(path) : "";
    if (text.ends_with('\n')) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

enum class Gradle { kHonours, kIgnores, kEscapes };
struct Cancel {
  const char* name;
  bool gitlab;
  int sig;
  Gradle gradle;
};
void PrintTo(const Cancel& c, std::ostream* os) { *os << c.name; }

class CancelledRun : public ::testing::TestWithParam<Cancel> {};

// A signal while Gradle runs: Gradle honours SIGTERM and ends; or it ignores it and is killed
// after the grace; either way the run ends on its usual road, closing what it opened, with the
// stage table and its total, the step's error on GitHub, and the signal's status. A build process
// that left Gradle's process group and holds its output keeps the run from coming back: the
// agent closes what is open itself before it exits.
TEST_P(CancelledRun, ClosesWhatIsOpenAndSaysItWasCancelled) {
  const Cancel& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  TempDir tmp;
  const std::string root = tmp.MakeDir("repo");
  const std::string pids = tmp.MakeDir("pids");
  tmp.WriteFile("repo/build.gradle", "");
  tmp.WriteFile("repo/gradlew",
                "#!/bin/sh\n"
                "[ \"$1\" = help ] && exit 0\n"
                "case \"$KELO_TEST_GRADLE\" in\n"
                "  ignores) trap '' TERM INT ;;\n"
                "  escapes) setsid sleep 60 & echo $! > \"$KELO_TEST_PIDS/escaped\" ;;\n"
                "esac\n"
                "echo \"resolving for a long while\"\n"
                "echo $$ > \"$KELO_TEST_PIDS/gradle\"\n"
                "sleep 60\n");
  ASSERT_EQ(::chmod((root + "/gradlew").c_str(), 0755), 0);
  JobEnv env = c.gitlab ? GitLabJob(gw) : GitHubJob(gw);
  env["KELO_TEST_PIDS"] = pids;
  env["KELO_TEST_GRADLE"] = c.gradle == Gradle::kHonours   ? "honours"
                            : c.gradle == Gradle::kIgnores ? "ignores"
                                                           : "escapes";
  Subprocess agent = StartAgent(root, env);
  const int gradle = PidFrom(pids + "/gradle");
  ASSERT_NE(gradle, 0);
  const int escaped = c.gradle == Gradle::kEscapes ? PidFrom(pids + "/escaped") : 0;
  ::kill(agent.pid(), c.sig);
  const AgentResult r = FinishAgent(agent);
  if (escaped != 0) ::kill(escaped, SIGKILL);

  const std::string signal = c.sig == SIGTERM ? "SIGTERM" : "SIGINT";
  EXPECT_EQ(r.exit_code, 128 + c.sig) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Cancelled by " + signal + ": stopping Gradle")) << r.out;
  EXPECT_THAT(LeftOpen(r.out, c.gitlab), ::testing::IsEmpty()) << r.out;
  EXPECT_GE(Count(r.out, c.gitlab ? "section_start:" : "::group::"), 2u) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("gradle command failed"))) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("] failed after"))) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("--- Failed build files ---"))) << r.out;
  EXPECT_TRUE(ProcessGroupGone(gradle)) << "Gradle outlived the agent";
  const std::string title = "::error title=kelo-ci-sbom%3A cancelled by " + signal;
  EXPECT_EQ(Count(r.out, title), c.gitlab ? 0u : 1u) << r.out;
  if (c.gradle == Gradle::kEscapes) return;  // the run never came back to print its table

  EXPECT_THAT(r.out, ContainsRegex("\n\\[1/1\\] cancelled after [0-9.]+ s\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Stage main failed: cancelled by " + signal +
                               ": exiting with code " + std::to_string(128 + c.sig) + "\n"));
  const size_t table = r.out.rfind("\n--- Stages ---\n");
  ASSERT_NE(table, std::string::npos) << r.out;
  EXPECT_THAT(r.out.substr(table),
              ContainsRegex("\n  dep-graph-generation-total +failed +[0-9.]+ s  cancelled by " +
                            signal + "\n(.*\n)*  total +[0-9]+\\.[0-9] s\n$"))
      << r.out;
  if (!c.gitlab) {
    EXPECT_THAT(r.out, HasSubstr(title + " in dep-graph-generation-total (exit code " +
                                 std::to_string(128 + c.sig) + ")::Cancelled by " + signal +
                                 " during dep-graph-generation-total\n"));
  }
  // A cancelled step sends no run report.
  std::vector<std::string> ops;
  for (const auto& request : gw.Requests()) ops.push_back(request["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"telemetry", "handshake"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CancelledRun,
    ::testing::Values(Cancel{"GitLabTermHonoured", true, SIGTERM, Gradle::kHonours},
                      Cancel{"GitLabIntHonoured", true, SIGINT, Gradle::kHonours},
                      Cancel{"GitLabTermIgnored", true, SIGTERM, Gradle::kIgnores},
                      Cancel{"GitLabIntIgnored", true, SIGINT, Gradle::kIgnores},
                      Cancel{"GitHubTermHonoured", false, SIGTERM, Gradle::kHonours},
                      Cancel{"GitHubIntHonoured", false, SIGINT, Gradle::kHonours},
                      Cancel{"GitHubTermIgnored", false, SIGTERM, Gradle::kIgnores},
                      Cancel{"GitHubIntIgnored", false, SIGINT, Gradle::kIgnores},
                      Cancel{"GitLabOutputHeldByAnEscapedProcess", true, SIGTERM, Gradle::kEscapes},
                      Cancel{"GitHubOutputHeldByAnEscapedProcess", false, SIGINT,
                             Gradle::kEscapes}),
    [](const auto& info) { return std::string(info.param.name); });

// The step summary's text as it reads: Markdown's escapes and the zero-width spaces that keep
// names from linking taken out.
std::string Readable(const std::string& md) {
  std::string out;
  for (size_t i = 0; i < md.size(); ++i) {
    if (md.compare(i, 3, "\xe2\x80\x8b") == 0) {
      i += 2;
      continue;
    }
    if (md[i] == '\\' && i + 1 < md.size()) ++i;
    out.push_back(md[i]);
  }
  return out;
}

struct Ending {
  const char* name;
  std::function<void(JobEnv&, DevGateway&, FakeGradleRepo&)> arrange;
  int exit_code;
  std::vector<std::string> summary;  // each in the summary as it reads, in this order
  std::string title;                 // the step's error title; "" for none
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class StepSummaryLast : public ::testing::TestWithParam<Ending> {};

// On every way out after the settings were read the step summary is written once, last: the run,
// the counts when the SBOM was built, the upload's outcome and the exit code with why. A failed
// step also has one titled error on the job's page naming its stage and exit code.
TEST_P(StepSummaryLast, SaysHowTheRunEnded) {
  const Ending& e = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddBuildFile("app/build.gradle");
  TempDir tmp;
  const std::string summary = tmp.WriteFile("step_summary.md", "earlier step\n");
  JobEnv env = GitHubJob(gw, {{"GITHUB_STEP_SUMMARY", summary}});
  e.arrange(env, gw, repo);
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, e.exit_code) << r.out << r.err;

  const std::string md = ReadFile(summary);
  EXPECT_TRUE(md.starts_with("earlier step\n### kelo-ci-sbom: dependency graph\n")) << md;
  EXPECT_EQ(Count(md, "### kelo-ci-sbom"), 1u) << md;
  const std::string text = Readable(md);
  size_t at = 0;
  for (const std::string& part : e.summary) {
    const size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in order in:\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_TRUE(md.ends_with("\n\n")) << md;
  if (e.title.empty()) {
    EXPECT_THAT(r.out, Not(HasSubstr("::error title="))) << r.out;
  } else {
    EXPECT_EQ(Count(r.out, "::error title=" + e.title + "::"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "::error title="), 1u) << r.out;
  }
  // The table stays the last thing printed.
  EXPECT_THAT(r.out, ContainsRegex("\n  total +[0-9]+\\.[0-9] s\n$")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Exits, StepSummaryLast,
    ::testing::Values(
        Ending{"Success",
               [](JobEnv&, DevGateway&, FakeGradleRepo&) {},
               0,
               {"Repository shop/demo, ref main, commit 0123abcd\n\nAll 2 build files were graphed",
                "| 2 |", "**Upload:** Uploaded payload.tar.gz: 2 dependency graphs and the log, ",
                "**Exit code:** 0\n\n"},
               ""},
        Ending{"MissingKey",
               [](JobEnv& env, DevGateway&, FakeGradleRepo&) { env.erase("KELO_API_KEY"); },
               2,
               {"**Upload:** not reached\n\n**Exit code:** 2, Error retrieving KELO Gateway info: ",
                "KELO_API_KEY"},
               "kelo-ci-sbom%3A main failed (exit code 2)"},
        Ending{"UploadFails",
               [](JobEnv&, DevGateway& gw, FakeGradleRepo&) {
                 gw.Script(json::array({{{"op", "upload"},
                                         {"action", "status"},
                                         {"status", 413},
                                         {"body", "payload too large"}}}));
               },
               4,
               {"All 2 build files were graphed", "| 2 |",
                "**Upload:** failed: gateway returned status 413: payload too large\n\n"
                "**Exit code:** 4, upload-payload failed: gateway returned status 413: payload "
                "too large\n\nHint: "},
               "kelo-ci-sbom%3A upload-payload failed (exit code 4)"},
        Ending{"GraphErrorsFailTheStep",
               [](JobEnv& env, DevGateway&, FakeGradleRepo& repo) {
                 env["KELO_FAIL_ON_GRAPH_ERRORS"] = "true";
                 repo.FailIn("app");
               },
               6,
               {"1 of 2 build files failed", "Failed build files:", "app/build.gradle",
                "**Upload:** Uploaded payload.tar.gz: 1 dependency graph and the log, ",
                "**Exit code:** 6, KELO_FAIL_ON_GRAPH_ERRORS=true: exiting with code 6"},
               "kelo-ci-sbom%3A main failed (exit code 6)"},
        Ending{"HandshakeRefused",
               [](JobEnv&, DevGateway& gw, FakeGradleRepo&) {
                 gw.Script(json::array(
                     {{{"op", "handshake"}, {"action", "refuse"}, {"message", "wrong key"}}}));
               },
               8,
               {"Repository shop/demo, ref main, commit 0123abcd\n\n**Upload:** not reached\n\n"
                "**Exit code:** 8, handshake failed: wrong key"},
               "kelo-ci-sbom%3A handshake failed (exit code 8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// On GitHub a warning is one line on the console, the platform's own; the uploaded log keeps the
// "Warning:" line. Elsewhere the "Warning:" line is the one line.
TEST(OneWarningOneLine, TheConsoleShowsEachWarningOnce) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  const std::string warning =
      "KELO_DISABLE_SSL_VALIDATION=\"true\" is not \"1\": certificate validation stays on";
  for (const bool github : {true, false}) {
    SCOPED_TRACE(github ? "GitHub" : "GitLab");
    DevGateway gw;
    FakeGradleRepo repo;
    repo.AddBuildFile("build.gradle");
    JobEnv env = github ? GitHubJob(gw) : GitLabJob(gw);
    env["KELO_DISABLE_SSL_VALIDATION"] = "true";
    const AgentResult r = RunAgent(repo.root(), env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, warning), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "::warning::" + warning + "\n"), github ? 1u : 0u) << r.out;
    EXPECT_EQ(Count(r.out, "Warning: " + warning + "\n"), github ? 0u : 1u) << r.out;
    const auto requests = gw.Requests();
    ASSERT_EQ(requests.at(2)["op"], "upload");
    std::string log;
    for (const auto& entry : ReadTarGz(requests[2]["files"][0]["savedAs"])) {
      if (entry.name == "kelo-ci-sbom.log") log = entry.content;
    }
    EXPECT_EQ(Count(log, "Warning: " + warning + "\n"), 1u) << log;
    EXPECT_THAT(log, Not(HasSubstr("::warning")));
  }
}

}  // namespace
}  // namespace kelo::testing
