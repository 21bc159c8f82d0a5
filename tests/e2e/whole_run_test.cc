// Whole runs of the agent against the development gateway, with the Gradle stand-in: success,
// every exit code, and cancellation by a signal. After each, nothing of the run is left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/dir_walk.h"
#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReplaceDots(std::string s) {
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

bool ProcessGroupGone(int pgid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
    gw_ = std::make_unique<DevGateway>();
    repo_.AddBuildFile("build.gradle");
    repo_.AddBuildFile("app/build.gradle");
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"KELO_GENERIC_CI", "1"},
            {"KELO_GIT_URL", "https://ci-user:s3cret-pass@git.example.com/shop/demo.git"},
            {"KELO_SOURCE_BRANCH", "main"},
            {"KELO_COMMIT_SHA", "0123abcd"},
            {"KELO_API_KEY", gw_->token()},
            {"KELO_HOST_URL", gw_->BaseUrl()},
            {"FAKE_GRADLE_LOG", std::getenv("FAKE_GRADLE_LOG")}};
  }

  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (const auto& r : gw_->Requests()) ops.push_back(r["op"]);
    return ops;
  }

  json RunReport() {
    const auto requests = gw_->Requests();
    const json& last = requests.back();
    EXPECT_EQ(last["op"], "telemetry");
    return json::parse(last["operation"]["variables"]["input"]["message"].get<std::string>());
  }

  std::unique_ptr<DevGateway> gw_;
  FakeGradleRepo repo_;
  std::map<std::string, std::string> env_;
};

TEST_F(WholeRun, SuccessUploadsDocumentsThenTheLogAndLeavesNothing) {
  const AgentResult r = RunAgent(repo_.root(), env_);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Successfully sent pipeline payload to KELO Gateway.\n"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret-pass")));
  EXPECT_THAT(Ops(), ElementsAre("telemetry", "handshake", "upload", "telemetry"));

  // Progress: each Gradle run opens with its place among the runs and ends with its time.
  EXPECT_THAT(r.out,
              HasSubstr("\n[1/2] --- Processing: " + repo_.root() + "/app/build.gradle ---\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[2/2] --- Processing: " + repo_.root() + "/build.gradle ---\n"));
  EXPECT_THAT(r.out, ContainsRegex("Successfully processed: [^\n]*/app/build.gradle\n"
                                   "\\[1/2\\] done in [0-9]+\\.[0-9] s\n"));
  // What was sent: the identity after the handshake, without the URL's credentials.
  EXPECT_THAT(r.out, HasSubstr("Pipeline: platform Generic, repository "
                               "resolved/https://git.example.com/shop/demo.git, git URL "
                               "https://git.example.com/shop/demo.git, branch main, commit "
                               "0123abcd, trigger commit\n"));
  const auto requests = gw_->Requests();
  const json& upload = requests[2];
  ASSERT_EQ(upload["files"].size(), 1u);
  // ... and the archive as the gateway received it.
  EXPECT_THAT(r.out, HasSubstr("Successfully sent pipeline payload to KELO Gateway.\n"
                               "Uploaded payload.tar.gz: 2 dependency graphs and the log, " +
                               std::to_string(upload["files"][0]["size"].get<int64_t>()) +
                               " bytes, SHA-256 " +
                               upload["files"][0]["sha256"].get<std::string>() + "\n"));
  // The stages of the run report, in the order they started, in the log.
  EXPECT_THAT(r.out, ContainsRegex("\n--- Stages ---\n  main +success +[0-9.]+ s\n"
                                   "  handshake +success +[0-9.]+ s\n"
                                   "  dep-graph-generation-total +success +[0-9.]+ s\n"
                                   "  gradle-warm-up +success +[0-9.]+ s\n"));
  EXPECT_THAT(r.out, ContainsRegex("  prepare-payload +success +[0-9.]+ s\n"
                                   "  upload-payload +success +[0-9.]+ s\n"
                                   "  total +[0-9]+\\.[0-9] s\n$"));
  const auto entries = ReadTarGz(upload["files"][0]["savedAs"]);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "app/kelo-dep-graph.json");
  EXPECT_EQ(entries[1].name, "kelo-dep-graph.json");
  EXPECT_EQ(entries[0].content, R"({"directed":true})");
  EXPECT_EQ(entries[2].name, "kelo-ci-sbom.log");
  // The archived log is complete up to the end of the Gradle stage, and no further.
  EXPECT_THAT(entries[2].content, HasSubstr("Client Version: " + AgentVersion() + "\n"));
  EXPECT_THAT(entries[2].content, HasSubstr("--- Summary ---\nTotal files processed: 2\n"));
  EXPECT_THAT(entries[2].content, Not(HasSubstr("Payload is ready")));
  EXPECT_THAT(r.out, HasSubstr("Payload is ready at: payload.tar.gz (removed when the run ends; "
                               "KELO_OUTPUT_DIR keeps a copy)\n"));

  const json report = RunReport();
  EXPECT_EQ(report["dep-graph-summary"],
            json::parse(R"({"total-files":2,"successful":2,"failed":0,"collected-for-upload":2,)"
                        R"("num-threads":1})"));
  std::vector<std::string> stages;
  for (const auto& [name, stage] : report["stages"].items()) {
    stages.push_back(name);
    EXPECT_EQ(stage["message"], "success") << name;
    EXPECT_GE(stage["duration"].get<double>(), 0.0);
  }
  const std::string app_stage = "dep-graph-gen:" + ReplaceDots(repo_.root()) + "/app/build_gradle";
  const std::string root_stage = "dep-graph-gen:" + ReplaceDots(repo_.root()) + "/build_gradle";
  EXPECT_THAT(stages, ::testing::UnorderedElementsAre(
                          "main", "handshake", "dep-graph-generation-total", "gradle-warm-up",
                          app_stage, root_stage, "prepare-payload", "upload-payload"));
  EXPECT_THAT(RunFilesLeft(repo_.root()), ::testing::IsEmpty());
}

TEST_F(WholeRun, BuildModeRunsTheBuildOnceAndLeavesNothing) {
  repo_.AddFile("settings.gradle");
  env_["KELO_GRADLE_MODE"] = "build";
  const AgentResult r = RunAgent(repo_.root(), env_);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(repo_.Calls().size(), 1u);  // no warm-up: one run for the one build
  EXPECT_THAT(
      r.out, HasSubstr("\n[1/1] --- Processing build: " + repo_.root() + " (2 build files) ---\n"));
  EXPECT_THAT(r.out, ContainsRegex("\\[1/1\\] done in [0-9]+\\.[0-9] s\n"));
  const auto entries = ReadTarGz(gw_->Requests()[2]["files"][0]["savedAs"]);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "app/kelo-dep-graph.json");
  EXPECT_EQ(entries[1].name, "kelo-dep-graph.json");

  const json report = RunReport();
  EXPECT_EQ(report["dep-graph-summary"]["successful"], 2);
  std::vector<std::string> stages;
  for (const auto& [name, stage] : report["stages"].items()) stages.push_back(name);
  EXPECT_THAT(stages,
              ::testing::UnorderedElementsAre("main", "handshake", "dep-graph-generation-total",
                                              "dep-graph-build:" + ReplaceDots(repo_.root()),
                                              "prepare-payload", "upload-payload"));
  EXPECT_THAT(RunFilesLeft(repo_.root()), ::testing::IsEmpty());
}

// The clone directory need not be the working directory: Gradle runs there with the init script
// written in the working directory, and the documents are collected and removed wherever the
// clone directory lies. Below the working directory, entry names are as ever. A clone directory
// given through a symbolic link, or relative to the working directory, is the directory itself.
TEST_F(WholeRun, CloneDirectoryElsewhereThanTheWorkingDirectory) {
  enum class Form { kAbsolute, kLink, kRelative };
  struct Case {
    const char* name;
    std::function<std::string(const FakeGradleRepo&, const TempDir&)> work_dir;
    std::vector<std::string> entries;
    Form form = Form::kAbsolute;
  };
  const std::vector<Case> cases = {
      {"below",
       [](auto& repo, auto&) { return DirName(repo.root()); },
       {"repo/app/kelo-dep-graph.json", "repo/kelo-dep-graph.json", "repo/svc/kelo-dep-graph.json",
        "kelo-ci-sbom.log"}},
      {"parent",
       [](auto& repo, auto&) { return repo.root() + "/svc"; },
       {"app/kelo-dep-graph.json", "kelo-dep-graph.json", "svc/kelo-dep-graph.json",
        "kelo-ci-sbom.log"}},
      // A stale document in the working directory is none of this run's: it stays, unpacked.
      {"apart",
       [](auto&, const TempDir& other) {
         other.WriteFile("kelo-dep-graph.json", "stale");
         return other.path();
       },
       {"app/kelo-dep-graph.json", "kelo-dep-graph.json", "svc/kelo-dep-graph.json",
        "kelo-ci-sbom.log"}},
      {"through a link",
       [](auto&, const TempDir& other) { return other.path(); },
       {"app/kelo-dep-graph.json", "kelo-dep-graph.json", "svc/kelo-dep-graph.json",
        "kelo-ci-sbom.log"},
       Form::kLink},
      {"relative",
       [](auto& repo, auto&) { return DirName(repo.root()); },
       {"repo/app/kelo-dep-graph.json", "repo/kelo-dep-graph.json", "repo/svc/kelo-dep-graph.json",
        "kelo-ci-sbom.log"},
       Form::kRelative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGradleRepo repo;
    repo.AddBuildFile("build.gradle");
    repo.AddBuildFile("app/build.gradle");
    repo.AddBuildFile("svc/build.gradle");
    TempDir other;
    const std::string work_dir = c.work_dir(repo, other);
    auto env = env_;
    env["FAKE_GRADLE_LOG"] = std::getenv("FAKE_GRADLE_LOG");
    env["BITBUCKET_CLONE_DIR"] = repo.root();
    if (c.form == Form::kLink) {
      std::filesystem::create_symlink(repo.root(), other.Join("clone"));
      env["BITBUCKET_CLONE_DIR"] = other.Join("clone");
    } else if (c.form == Form::kRelative) {
      env["BITBUCKET_CLONE_DIR"] = std::filesystem::path(repo.root()).filename();
    }
    gw_->Script(json::array());
    const AgentResult r = RunAgent(work_dir, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto calls = repo.Calls();
    ASSERT_EQ(calls.size(), 4u);  // the warm-up and one run per build file
    for (const auto& call : calls) {
      EXPECT_EQ(call.cwd, repo.root());
      if (call.args[0] != "keloGradleDepGraph") continue;
      EXPECT_EQ(call.args.at(3), work_dir + "/keloinit.gradle");
      const std::string& project_dir = call.args.at(5);  // absolute, below the clone itself
      EXPECT_TRUE(project_dir == repo.root() || project_dir.starts_with(repo.root() + "/"))
          << project_dir;
      EXPECT_TRUE(call.init_found) << "Gradle would not find " << call.args.at(3);
    }
    EXPECT_THAT(r.out, HasSubstr("Successful: 3\n"));
    ASSERT_THAT(Ops(), ElementsAre("telemetry", "handshake", "upload", "telemetry"));
    std::vector<std::string> names;
    for (const auto& e : ReadTarGz(gw_->Requests()[2]["files"][0]["savedAs"])) {
      names.push_back(e.name);
      if (e.name.ends_with("kelo-dep-graph.json")) {
        EXPECT_EQ(e.content, R"({"directed":true})");
      }
    }
    EXPECT_EQ(names, c.entries);
    EXPECT_EQ(RunReport()["dep-graph-summary"]["collected-for-upload"], 3);
    EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
    if (std::string(c.name) == "apart") {
      EXPECT_THAT(RunFilesLeft(work_dir), ElementsAre("kelo-dep-graph.json"));
      EXPECT_EQ(ReadFile(work_dir + "/kelo-dep-graph.json"), "stale");
      EXPECT_THAT(r.out,
                  HasSubstr("\nNot this run's document, left as it is: kelo-dep-graph.json\n"));
    } else {
      EXPECT_THAT(RunFilesLeft(work_dir), ::testing::IsEmpty());
    }
  }
}

// Directory names are bytes: documents below names in other scripts, or below a name that is
// no UTF-8 at all, are uploaded under those names.
TEST_F(WholeRun, DocumentsBelowNamesThatAreNotAsciiAreUploaded) {
  repo_.AddBuildFile("m\u00f3dulo/build.gradle");
  repo_.AddBuildFile("\u6a21\u5757/build.gradle");
  repo_.AddBuildFile("bad\xff/build.gradle");
  const AgentResult r = RunAgent(repo_.root(), env_);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto requests = gw_->Requests();
  ASSERT_EQ(requests[2]["op"], "upload");
  std::vector<std::string> names;
  for (const auto& e : ReadTarGz(requests[2]["files"][0]["savedAs"])) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("app/kelo-dep-graph.json", "bad\xff/kelo-dep-graph.json",
                                 "kelo-dep-graph.json", "m\u00f3dulo/kelo-dep-graph.json",
                                 "\u6a21\u5757/kelo-dep-graph.json", "kelo-ci-sbom.log"));
  EXPECT_THAT(RunFilesLeft(repo_.root()), ::testing::IsEmpty());
}

// A failed build file does not fail the run: after the summary, standard output and the
// archived log name it with what Gradle said went wrong; the run report keeps the exit status.
TEST_F(WholeRun, FailedBuildFileIsNamedWithItsCauseAfterTheSummary) {
  repo_.FailIn("app");
  repo_.AddFile("app/fake-output",
                "FAILURE: Build failed with an exception.\n\n* What went wrong:\n"
                "A problem occurred evaluating project ':app'.\n> Could not get unknown property "
                "'kotlinVersion'.\n\n* Try:\nRun with --stacktrace option.\n");
  const AgentResult r = RunAgent(repo_.root(), env_);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string digest =
      "Failed: 1\n1 of 2 build files failed: the step does not fail for that unless "
      "KELO_FAIL_ON_GRAPH_ERRORS=true\n\n--- Failed build files ---\n  app/build.gradle: exit "
      "status 3\n"
      "    What went wrong: A problem occurred evaluating project ':app'.\n"
      "    > Could not get unknown property 'kotlinVersion'.\n";
  EXPECT_THAT(r.out, HasSubstr(digest));
  const auto entries = ReadTarGz(gw_->Requests()[2]["files"][0]["savedAs"]);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "kelo-ci-sbom.log");
  EXPECT_THAT(entries[1].content, HasSubstr(digest));

  const json report = RunReport();
  EXPECT_EQ(report["dep-graph-summary"]["failed"], 1);
  const std::string app_stage = "dep-graph-gen:" + ReplaceDots(repo_.root()) + "/app/build_gradle";
  EXPECT_EQ(report["stages"][app_stage]["message"], "error: exit status 3");
}

struct ExitCase {
  const char* name;
  int code;
  std::function<void(WholeRun&, std::map<std::string, std::string>&, DevGateway&,
                     const std::string& root)>
      arrange;
  std::vector<std::string> lines;  // each must stand in standard output
  std::vector<std::string> ops;    // requests the gateway saw, in order
};

TEST_F(WholeRun, EveryExitCodeNamesItsStepAndCleansUp) {
  const std::vector<ExitCase> cases = {
      {"config",
       2,
       [](auto&, auto& env, auto&, auto&) { env.erase("KELO_SOURCE_BRANCH"); },
       {"Invalid pipeline info: branch is required\n",
        "Stage main failed: exiting with code 2 (ExitConfigError)\n"},
       {"telemetry", "telemetry"}},
      {"handshake",
       8,
       [](auto&, auto&, DevGateway& gw, auto&) {
         gw.Script(json::array({{{"op", "handshake"}, {"action", "refuse"}, {"message", "no"}}}));
       },
       {"Stage handshake failed: no\n",
        "Stage main failed: exiting with code 8 (ExitHandshakeError)\n"},
       {"telemetry", "handshake", "telemetry"}},
      {"init-script",
       7,
       [](auto&, auto&, auto&, const std::string& root) {
         std::filesystem::create_directories(root + "/keloinit.gradle/x");
       },
       {"Failed to drop embedded file: ",
        "/keloinit.gradle already exists: the agent writes its own keloinit.gradle there"},
       {"telemetry", "handshake", "telemetry"}},
      {"scan",
       6,
       [](auto&, auto& env, auto&, auto&) {
         env["BITBUCKET_CLONE_DIR"] = "/nonexistent-kelo-root";
       },
       {"Stage dep-graph-generation-total failed: failed to find build.gradle files: ",
        "Stage main failed: exiting with code 6 (ExitDepGraphError)\n"},
       {"telemetry", "handshake", "telemetry"}},
      {"payload",
       5,
       [](auto&, auto&, auto&, const std::string& root) {
         std::filesystem::create_directories(root + "/payload.tar.gz/x");
       },
       {"Error preparing payload: ",
        "/payload.tar.gz already exists: the agent writes its own payload.tar.gz there",
        "remove or rename it in the repository (or clean the job's workspace) and run again\n"},
       {"telemetry", "handshake", "telemetry"}},
      {"upload",
       4,
       [](auto&, auto&, DevGateway& gw, auto&) {
         gw.Script(json::array({{{"op", "upload"},
                                 {"action", "status"},
                                 {"status", 413},
                                 {"body", "  payload too large \n"}}}));
       },
       {"Stage upload-payload failed: gateway returned status 413: payload too large\n",
        "Stage main failed: exiting with code 4 (ExitNetworkError)\n"},
       {"telemetry", "handshake", "upload", "telemetry"}},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGradleRepo repo;
    repo.AddBuildFile("build.gradle");
    auto env = env_;
    env["FAKE_GRADLE_LOG"] = std::getenv("FAKE_GRADLE_LOG");
    gw_->Script(json::array());
    c.arrange(*this, env, *gw_, repo.root());
    const AgentResult r = RunAgent(repo.root(), env);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_EQ(Ops(), c.ops);
    EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
    EXPECT_THAT(RunReport()["stages"]["main"]["message"].get<std::string>(),
                HasSubstr("exiting with code " + std::to_string(c.code)));
  }
}

TEST_F(WholeRun, SignalStopsGradleCleansUpAndExitsWithTheSignal) {
  struct Case {
    int sig;
    const char* name;
    bool build_mode;  // one run for the whole build, with its project list beside the log
  };
  for (const auto& [sig, name, build_mode] :
       {Case{SIGTERM, "SIGTERM", false}, Case{SIGINT, "SIGINT", false},
        Case{SIGTERM, "SIGTERM", true}}) {
    SCOPED_TRACE(std::string(name) + (build_mode ? " in build mode" : ""));
    FakeGradleRepo repo;
    repo.AddBuildFile("build.gradle");
    repo.AddBuildFile("app/build.gradle");
    repo.SleepIn("app", "60");
    // Not the run's: a directory where the archive goes, there before the run.
    std::filesystem::create_directories(repo.root() + "/payload.tar.gz/keep");
    auto env = env_;
    env["FAKE_GRADLE_LOG"] = std::getenv("FAKE_GRADLE_LOG");
    if (build_mode) {
      repo.AddFile("settings.gradle");
      env["KELO_GRADLE_MODE"] = "build";
    }
    gw_->Script(json::array());
    Subprocess agent = StartAgent(repo.root(), env);

    // Wait until the slow build file's Gradle run has started.
    int gradle_pid = 0;
    for (int i = 0; i < 1500 && gradle_pid == 0; ++i) {
      for (const auto& call : repo.Calls()) {
        if (call.args.size() > 5 && (call.args[5].ends_with("/app") || build_mode)) {
          gradle_pid = call.pid;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(gradle_pid, 0);
    ::kill(agent.pid(), sig);
    const AgentResult r = FinishAgent(agent);
    EXPECT_EQ(r.exit_code, 128 + sig) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("Cancelled by ") + name + ": stopping Gradle"));
    // The signal task cleans up before and after ending Gradle; what the run did not write stays,
    // unnamed.
    EXPECT_TRUE(std::filesystem::is_directory(repo.root() + "/payload.tar.gz/keep"));
    EXPECT_THAT(r.out, Not(HasSubstr("failed to delete"))) << r.out;
    EXPECT_TRUE(ProcessGroupGone(gradle_pid)) << "Gradle outlived the agent";
    EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
    // A cancelled step sends no run report: the machine report and the handshake only.
    EXPECT_EQ(Ops(), (std::vector<std::string>{"telemetry", "handshake"}));
  }
}

bool ProcessGone(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A signal while Gradle is still starting up (its helper process started, its work not yet
// begun, other workers starting theirs): no process of any Gradle run outlives the agent.
TEST_F(WholeRun, SignalWhileGradleStartsLeavesNoProcess) {
  TempDir tmp;
  const std::string root = tmp.MakeDir("repo");
  const std::string pids = tmp.MakeDir("pids");
  // Gradle's start: a helper process of its own first, then a long while before any work.
  tmp.WriteFile("repo/gradlew",
                "#!/bin/sh\n"
                "[ \"$1\" = help ] && exit 0\n"
                "sleep 300 &\n"
                "echo $! > \"$SLOW_GRADLE_PIDS/helper-$$\"\n"
                "echo $$ > \"$SLOW_GRADLE_PIDS/gradle-$$\"\n"
                "sleep 300\n");
  ASSERT_EQ(::chmod((root + "/gradlew").c_str(), 0755), 0);
  for (int i = 0; i < 6; ++i) tmp.WriteFile("repo/m" + std::to_string(i) + "/build.gradle", "");
  auto env = env_;
  env["SLOW_GRADLE_PIDS"] = pids;
  env["KELO_USE_CPUS_NUM"] = "3";
  Subprocess agent = StartAgent(root, env);
  bool starting = false;
  for (int i = 0; i < 1500 && !starting; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(pids)) {
      starting = starting || entry.path().filename().string().starts_with("gradle-");
    }
    if (!starting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(starting);
  ::kill(agent.pid(), SIGTERM);
  const AgentResult r = FinishAgent(agent);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out << r.err;
  int recorded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pids)) {
    const std::string text = ReadFile(entry.path().string());
    if (text.empty()) continue;  // ended before it wrote its line
    ++recorded;
    EXPECT_TRUE(ProcessGone(std::stoi(text))) << entry.path().filename() << " outlived the agent";
  }
  EXPECT_GE(recorded, 2);
  EXPECT_THAT(RunFilesLeft(root), ::testing::IsEmpty());
}

// A worker thread that cannot start (the test agent's fault) throws out of the run: the run still
// cleans up, records "main" as failed, sends the run report and exits with 1.
TEST_F(WholeRun, ThreadThatCannotStartEndsTheRunLikeAFailedStep) {
  env_["KELO_USE_CPUS_NUM"] = "2";
  const AgentResult r = RunAgentBinary(ThreadFaultAgentBinary(), repo_.root(), env_);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string error =
      "unexpected error: cannot start a Gradle worker thread: Resource temporarily unavailable";
  EXPECT_THAT(r.out, HasSubstr("Run stopped by an " + error + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Stage main failed: exiting with code 1 (" + error + ")\n"));
  // The worker that did start ran both build files before the clean-up removed their documents.
  int runs = 0;
  for (const auto& call : repo_.Calls()) runs += call.args.at(0) == "keloGradleDepGraph";
  EXPECT_EQ(runs, 2);
  EXPECT_THAT(RunFilesLeft(repo_.root()), ::testing::IsEmpty());
  ASSERT_THAT(Ops(), ElementsAre("telemetry", "handshake", "telemetry"));
  const json stages = RunReport()["stages"];
  EXPECT_EQ(stages["main"]["message"], "error: exiting with code 1 (" + error + ")");
  EXPECT_FALSE(stages.contains("dep-graph-generation-total"));
}

// An exception in a Gradle worker (the test agent's faults) never ends the process: thrown in a
// run, it is that run's failure with its text; thrown by a worker outside any run, that worker
// ends and the others take its share. Either way the run goes on to the upload and cleans up.
TEST_F(WholeRun, ExceptionInAWorkerFailsOnlyItsRun) {
  struct Case {
    const char* fault;
    bool build_mode;
    std::function<std::vector<std::string>(const std::string& root)> lines;
    int successful;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"run:/app/",
       false,
       [](const std::string& root) -> std::vector<std::string> {
         return {"Stage dep-graph-gen:" + ReplaceDots(root) +
                     "/app/build_gradle failed: unexpected error: std::bad_alloc\n",
                 "--- Failed build files ---\n  app/build.gradle: unexpected error: "
                 "std::bad_alloc\n"};
       },
       1,
       {"kelo-dep-graph.json", "kelo-ci-sbom.log"}},
      {"run:dep-graph-build:",
       true,
       [](const std::string& root) -> std::vector<std::string> {
         return {"Stage dep-graph-build:" + ReplaceDots(root) +
                 " failed: unexpected error: std::bad_alloc\n"};
       },
       0,
       {"kelo-ci-sbom.log"}},
      {"worker",
       false,
       [](const std::string&) -> std::vector<std::string> {
         return {"Gradle worker stopped by an unexpected error: worker fault\n"};
       },
       2,
       {"app/kelo-dep-graph.json", "kelo-dep-graph.json", "kelo-ci-sbom.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FakeGradleRepo repo;
    repo.AddBuildFile("build.gradle");
    repo.AddBuildFile("app/build.gradle");
    auto env = env_;
    env["FAKE_GRADLE_LOG"] = std::getenv("FAKE_GRADLE_LOG");
    env["KELO_USE_CPUS_NUM"] = "2";
    env["KELO_TEST_THREAD_FAULT"] = c.fault;
    if (c.build_mode) {
      repo.AddFile("settings.gradle");
      env["KELO_GRADLE_MODE"] = "build";
    }
    gw_->Script(json::array());
    const AgentResult r = RunAgentBinary(ThreadFaultAgentBinary(), repo.root(), env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string& line : c.lines(repo.root())) EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(r.out, HasSubstr("Successful: " + std::to_string(c.successful) + "\n"));
    ASSERT_THAT(Ops(), ElementsAre("telemetry", "handshake", "upload", "telemetry"));
    std::vector<std::string> names;
    for (const auto& e : ReadTarGz(gw_->Requests()[2]["files"][0]["savedAs"])) {
      names.push_back(e.name);
    }
    EXPECT_EQ(names, c.entries);
    const json report = RunReport();
    EXPECT_EQ(report["stages"]["main"]["message"], "success");
    EXPECT_EQ(report["dep-graph-summary"]["failed"], 2 - c.successful);
    EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace kelo::testing

namespace kelo::testing {
namespace {

// The whole agent on a real Gradle build: the uploaded document is Gradle's resolved graph.
TEST(RealGradleWholeRun, SingleProjectBuildIsUploaded) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  TempDir tmp;
  const std::string root = tmp.Join("repo");
  std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-single", root,
                        std::filesystem::copy_options::recursive);
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},    {"HOME", tmp.path()},           {"KELO_GENERIC_CI", ""},
      {"KELO_REPO_ID", "single"},   {"KELO_SOURCE_BRANCH", "main"}, {"KELO_COMMIT_SHA", "c0ffee"},
      {"KELO_API_KEY", gw.token()}, {"KELO_HOST_URL", gw.BaseUrl()}};
  const AgentResult r = RunAgent(root, env, std::chrono::seconds(240));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("BUILD SUCCESSFUL"));

  const auto requests = gw.Requests();
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(requests[2]["op"], "upload");
  const auto entries = ReadTarGz(requests[2]["files"][0]["savedAs"]);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "kelo-dep-graph.json");
  const json doc = json::parse(entries[0].content);
  std::set<std::string> direct, nodes;
  for (const auto& node : doc["nodes"]) {
    nodes.insert(node["id"]);
    if (node.contains("direct")) direct.insert(node["id"]);
  }
  EXPECT_EQ(direct, (std::set<std::string>{"junit:junit@4.13.2", "org.hamcrest:hamcrest@2.2",
                                           "org.slf4j:slf4j-jdk14@1.7.32"}));
  // Debian's POMs ask for the version "debian", which its repository serves as such.
  EXPECT_TRUE(nodes.contains("org.slf4j:slf4j-api@debian")) << entries[0].content;
  EXPECT_EQ(doc["links"].size(), 2u);
  EXPECT_EQ(entries[1].name, "kelo-ci-sbom.log");
  EXPECT_THAT(RunFilesLeft(root), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kelo::testing

namespace kelo::testing {
namespace {

// HTTPS to a gateway whose certificate only SSL_CERT_FILE vouches for: the whole run succeeds.
TEST(TlsE2E, CustomCaThroughSslCertFile) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw("tls-token", /*tls=*/true);
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"KELO_GENERIC_CI", "1"},
      {"KELO_REPO_ID", "r"},
      {"KELO_SOURCE_BRANCH", "main"},
      {"KELO_COMMIT_SHA", "c"},
      {"KELO_API_KEY", gw.token()},
      {"KELO_HOST_URL", gw.BaseUrl()},
      {"SSL_CERT_FILE", gw.CertFile()},
      {"FAKE_GRADLE_LOG", std::getenv("FAKE_GRADLE_LOG")}};
  const AgentResult r = RunAgent(repo.root(), env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> ops;
  for (const auto& req : gw.Requests()) ops.push_back(req["op"]);
  EXPECT_THAT(ops, ElementsAre("telemetry", "handshake", "upload", "telemetry"));
}

}  // namespace
}  // namespace kelo::testing
