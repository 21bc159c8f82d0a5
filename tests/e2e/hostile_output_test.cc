// What a hostile repository can make the agent print: secrets its build prints, and names that
// try to start CI commands. Standard output and the uploaded log show not five bytes of any
// secret, and no line the platform would read as a command the agent did not write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using ::testing::HasSubstr;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string UploadedLog(const DevGateway& gw) {
  std::string log;
  for (const ArchiveEntry& e : gw.Uploaded()) {
    if (e.name == "kelo-ci-sbom.log") log += e.content;
  }
  return log;
}

// The build prints the job's secret values as it sees them, a repository URL with its credentials
// and every form of a secret assignment; the job passes Gradle's long property forms. None shows.
TEST(GradleOutputMasked, NoFiveBytesOfAnySecret) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::vector<std::string> job_secrets = {"nX7pAss9qZ2", "sqp4f9a8b7c6d5e", "dplCr3dsW77x",
                                                "Ky8rTq2Lm5Vz"};
  const std::vector<std::string> printed_secrets = {"Qw3rtyPw55", "Pr0xySecK1", "Sg9PwZ4411",
                                                    "Kp5PwJ7733", "AzK3yZz9qW", "Lp0ngPwQ8"};
  repo.AddFile("fake-print-env", "NEXUS_PASSWORD\nSONAR_LOGIN\nDEPLOY_CREDS\nID_RSA\n");
  repo.AddFile(
      "fake-output",
      "> Could not GET 'https://deploy:Qw3rtyPw55@nexus.example.com/repo/a.pom'.\n"
      "proxy bob:Pr0xySecK1@proxy.corp:3128\n"
      "args --project-prop=signingPassword=Sg9PwZ4411 -Dorg.gradle.jvmargs=\"-Xmx1g "
      "-Dsigning.keyPassword=Kp5PwJ7733\"\n"
      "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=AzK3yZz9qW;EndpointSuffix=x\n");
  JobEnv env = GenericJob(
      gw, {{"NEXUS_PASSWORD", job_secrets[0]},
           {"SONAR_LOGIN", job_secrets[1]},
           {"DEPLOY_CREDS", job_secrets[2]},
           {"ID_RSA", job_secrets[3]},
           {"KELO_CI_SBOM_DEBUG", "1"},
           {"KELO_GRADLE_OPTIONS", "--offline --system-prop=db.longPassword=Lp0ngPwQ8"}});
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string log = UploadedLog(gw);
  ASSERT_THAT(log, HasSubstr("Could not GET 'https://REDACTED@nexus.example.com/repo/a.pom'"));
  EXPECT_EQ(CountOf(log, "\nthe build sees REDACTED\n"), 4u) << log;
  EXPECT_THAT(r.out, HasSubstr("proxy REDACTED@proxy.corp:3128\n"));
  EXPECT_THAT(r.out, HasSubstr(";AccountName=a;AccountKey=REDACTED;EndpointSuffix=x\n"));
  std::vector<std::string> all = job_secrets;
  all.insert(all.end(), printed_secrets.begin(), printed_secrets.end());
  for (const std::string& secret : all) {
    for (const auto& [where, text] :
         {std::pair{"stdout", r.out}, std::pair{"stderr", r.err}, std::pair{"uploaded", log}}) {
      EXPECT_EQ(SecretRunIn(text, secret), "") << secret << " in " << where;
    }
  }
  // Gradle still gets what the job gave it.
  ASSERT_FALSE(repo.Calls().empty());
  EXPECT_THAT(repo.Calls().back().args,
              ::testing::Contains("--system-prop=db.longPassword=Lp0ngPwQ8"));
}

struct EarlyLineCase {
  const char* name;
  std::vector<std::string> args;
  JobEnv env;
  std::string dotenv;  // the repository's .env, when not empty
  std::string said;    // what the output says, the secret masked
};
void PrintTo(const EarlyLineCase& c, std::ostream* os) { *os << c.name; }

constexpr char kEarlyKey[] = "kelo_live_Zx81Qm4Tr6";
constexpr char kEarlySecret[] = "nexPw-93hQ7vLd";

// Lines written before the log opens or before the settings are read quote no secret: a usage
// error quoting a mistaken argument, a warning quoting a setting that holds the key of the
// repository's .env. No 5-byte run of the key or a secret variable's value on either stream.
class EarlyLinesMasked : public ::testing::TestWithParam<EarlyLineCase> {};

TEST_P(EarlyLinesMasked, NoFiveBytesOfAnySecret) {
  const EarlyLineCase& c = GetParam();
  TempDir dir;
  if (!c.dotenv.empty()) dir.WriteFile(".env", c.dotenv);
  JobEnv env = {{"PATH", "/usr/bin:/bin"}};
  env.insert(c.env.begin(), c.env.end());
  const AgentResult r = RunAgent(dir.path(), env, std::chrono::seconds(60), c.args);
  EXPECT_THAT(r.out + r.err, HasSubstr(c.said)) << r.out << r.err;
  for (const std::string secret : {kEarlyKey, kEarlySecret}) {
    EXPECT_EQ(SecretRunIn(r.out, secret), "") << secret << " on standard output";
    EXPECT_EQ(SecretRunIn(r.err, secret), "") << secret << " on standard error";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EarlyLinesMasked,
    ::testing::Values(EarlyLineCase{"the key as an argument",
                                    {kEarlyKey},
                                    {{"KELO_API_KEY", kEarlyKey}},
                                    "",
                                    "unexpected argument: REDACTED\n"},
                      EarlyLineCase{"a secret variable's value in an argument",
                                    {"--help", StrCat("--nexus=", kEarlySecret)},
                                    {{"NEXUS_PASSWORD", kEarlySecret}},
                                    "",
                                    "unexpected argument: --nexus=REDACTED\n"},
                      EarlyLineCase{"a setting holding the key of .env",
                                    {},
                                    {{"KELO_GENERIC_CI", "1"},
                                     {"KELO_DRY_RUN", "true"},
                                     {"KELO_CI_SBOM_DEBUG", kEarlyKey}},
                                    StrCat("KELO_API_KEY=", kEarlyKey, "\n"),
                                    "KELO_CI_SBOM_DEBUG=\"REDACTED\" is not \"1\""},
                      EarlyLineCase{"a setting holding a secret variable's value",
                                    {},
                                    {{"KELO_GENERIC_CI", "1"},
                                     {"KELO_DRY_RUN", StrCat("maybe-", kEarlySecret)},
                                     {"NEXUS_PASSWORD", kEarlySecret}},
                                    "",
                                    "maybe-REDACTED"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

struct ConsoleCase {
  const char* name;
  JobEnv platform;
  // True for a line (split at LF and at CR where the platform does) that the platform reads as
  // a command the agent did not write.
  std::function<bool(const std::string&)> forged;
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

// Lines of text split at LF, and at CR too.
std::vector<std::string> Lines(const std::string& text, bool at_cr) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n' || (at_cr && c == '\r')) {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  lines.push_back(line);
  return lines;
}

// GitHub: a "::" command after leading blanks, and "##[" anywhere in a line. The agent writes
// sections, annotations at a file, and the stop of commands around Gradle's output.
bool ForgedOnGitHub(const std::string& line) {
  if (line.find("##[") != std::string::npos) return true;
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line.compare(first, 2, "::") != 0) return false;
  static const std::regex ours(
      "::(group::.*|endgroup::|error file=[^:]*(,line=[0-9]+)?::.*|warning::.*|"
      "stop-commands::[0-9a-f]{32}|[0-9a-f]{32}::)");
  return first != 0 || !std::regex_match(line, ours);
}

// Azure: "##vso[" anywhere in a line, "##[" formatting at its start.
bool ForgedOnAzure(const std::string& line) {
  std::string upper = line;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t vso = upper.find("##VSO[");
  const size_t fmt = line.find("##[");
  if (vso == std::string::npos && fmt == std::string::npos) return false;
  static const std::regex ours(
      "##\\[(group\\].*|endgroup\\])|##vso\\[task\\.logissue type=(error|warning);[^\\]]*\\].*");
  if (!std::regex_match(line, ours)) return true;
  // One command a line: the agent's own, at its start.
  return upper.find("##VSO[", 1) != std::string::npos || line.find("##[", 1) != std::string::npos;
}

// GitLab: an escape sequence anywhere (GitLab reads a section only behind one) that is not one of
// the agent's section markers, named with the run's random part.
bool ForgedOnGitLab(const std::string& line) {
  static const std::regex marker(
      "\x1b\\[0Ksection_(start|end):[0-9]+:kelo_[0-9a-f]{16}_[0-9]+(\\[collapsed=true\\])?\r"
      "\x1b\\[0K");
  const std::string rest = std::regex_replace(line, marker, "");
  return rest.find('\x1b') != std::string::npos;
}

class HostileNamesOnTheConsole : public ::testing::TestWithParam<ConsoleCase> {};

// Directories named to forge each platform's commands, one of them failing with a message that
// does too: every plain line that quotes them (the discovery list, Processing:, Command:, the
// failure, the digest, the stage table) stays inert, and the build's own output cannot speak to
// GitHub either.
TEST_P(HostileNamesOnTheConsole, StartNoCommand) {
  const ConsoleCase& c = GetParam();
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::vector<std::string> names = {
      "x\n::error title=forged::planted", "y\r::error::cr-planted",
      "v ##vso[task.setvariable variable=forged]1", "z ##[error]planted",
      "w\x1b[0Ksection_end:1:kelo_section_1\r\x1b[0K"};
  for (const std::string& name : names) repo.AddBuildFile(name + "/build.gradle");
  repo.FailIn(names[0]);
  repo.AddFile(names[0] + "/fake-output",
               "::error title=from-the-build::planted\n::endgroup::\n##[error]from the build\n"
               "FAILURE: Build failed with an exception.\n\n* What went wrong:\n"
               "##vso[task.setvariable variable=x]1 ##[error]cause\n");
  const AgentResult r = RunAgent(repo.root(), DryRunJob(c.platform));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("--- Failed build files ---"));
  const bool github = std::string(c.name) == "GitHub";
  bool stopped = false;
  std::string token;
  for (const std::string& line : Lines(r.out, std::string(c.name) != "GitLab")) {
    // On GitHub, Gradle's output runs with commands stopped: only the token resumes them.
    if (github && line.starts_with("::stop-commands::")) {
      token = line.substr(17);
      stopped = true;
      continue;
    }
    if (stopped) {
      if (line == "::" + token + "::") stopped = false;
      continue;
    }
    EXPECT_FALSE(c.forged(line)) << "forged: " << line;
  }
  EXPECT_FALSE(stopped) << "commands resumed";
}

INSTANTIATE_TEST_SUITE_P(Platforms, HostileNamesOnTheConsole,
                         ::testing::Values(ConsoleCase{"GitHub",
                                                       {{"GITHUB_ACTIONS", "true"},
                                                        {"GITHUB_REPOSITORY", "shop/demo"},
                                                        {"GITHUB_SHA", "0123abcd"},
                                                        {"GITHUB_REF_NAME", "main"}},
                                                       ForgedOnGitHub},
                                           ConsoleCase{"Azure",
                                                       {{"TF_BUILD", "True"},
                                                        {"SYSTEM_TEAMPROJECTID", "p"},
                                                        {"BUILD_REPOSITORY_NAME", "demo"},
                                                        {"BUILD_SOURCEVERSION", "0123abcd"},
                                                        {"BUILD_SOURCEBRANCHNAME", "main"}},
                                                       ForgedOnAzure},
                                           ConsoleCase{"GitLab",
                                                       {{"GITLAB_CI", "true"},
                                                        {"CI_PROJECT_PATH", "shop/demo"},
                                                        {"CI_COMMIT_SHA", "0123abcd"},
                                                        {"CI_COMMIT_REF_NAME", "main"}},
                                                       ForgedOnGitLab}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommittedCase {
  const char* name;
  std::vector<std::string> committed;  // fixed names the repository holds
  int code;
  std::function<void(JobEnv&, DevGateway&)> arrange = [](JobEnv&, DevGateway&) {};
};
void PrintTo(const CommittedCase& c, std::ostream* os) { *os << c.name; }

class CommittedFixedFiles : public ::testing::TestWithParam<CommittedCase> {};

// A file at one of the run's fixed names that was there before the run is the repository's: it
// keeps its bytes whatever the exit code, and a step that would write it stops the run, naming
// it.
TEST_P(CommittedFixedFiles, SurviveEveryExitCode) {
  const CommittedCase& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  for (const std::string& name : c.committed) repo.AddFile(name, "committed " + name);
  JobEnv env = GenericJob(gw);
  c.arrange(env, gw);
  const AgentResult r = RunAgent(repo.root(), env);
  EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
  for (const std::string& name : c.committed) {
    EXPECT_EQ(ReadFile(repo.root() + "/" + name), "committed " + name) << name;
  }
  if (c.code == 1 || c.code == 5 || c.code == 7) {
    const std::string& stopped_at = c.committed.front();
    EXPECT_THAT(r.out + r.err, HasSubstr("/" + stopped_at +
                                         " already exists: the agent writes "
                                         "its own " +
                                         stopped_at + " there"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommittedFixedFiles,
    ::testing::Values(
        CommittedCase{"Log", {"kelo-ci-sbom.log", "payload.tar.gz", "keloinit.gradle"}, 1},
        CommittedCase{"InitScript", {"keloinit.gradle", "payload.tar.gz"}, 7},
        CommittedCase{"Payload", {"payload.tar.gz"}, 5},
        CommittedCase{"ConfigError",
                      {"payload.tar.gz", "keloinit.gradle"},
                      2,
                      [](JobEnv& env, DevGateway&) { env.erase("KELO_SOURCE_BRANCH"); }},
        CommittedCase{"HandshakeRefused",
                      {"payload.tar.gz", "keloinit.gradle"},
                      8,
                      [](JobEnv&, DevGateway& gw) {
                        gw.Script(nlohmann::json::array(
                            {{{"op", "handshake"}, {"action", "refuse"}, {"message", "no"}}}));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::testing
