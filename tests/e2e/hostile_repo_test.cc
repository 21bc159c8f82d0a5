// A hostile repository against the whole agent, one table per kind of attack: names that try
// to start CI commands or lead too deep, committed links, committed files under the run's own
// names and a committed .env, and secrets the run is given or the build prints. A committed file
// keeps its bytes and is neither uploaded nor removed, a link is never written through, no
// secret shows five bytes of itself on either stream or in the upload, and a .env reaches
// Gradle but never the agent's own process, its connections or the job's policy.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "config/dotenv.h"
#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> DocumentNames(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry& e : entries) {
    if (e.name != "kelo-ci-sbom.log") names.push_back(e.name);
  }
  return names;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string LinkTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

std::string Sh(const std::string& dir, const std::string& command) {
  const std::string out_file = dir + "/../sh-out";
  const int rc =
      std::system(("cd '" + dir + "' && (" + command + ") >'" + out_file + "' 2>&1").c_str());
  std::string out = ReadFile(out_file);
  ::unlink(out_file.c_str());
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// ---- Names: forged CI commands, a tree deeper than the path limit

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

// A directory chain deeper than the system's path limit beside two projects: one line names
// where the walk stopped, and the projects are graphed, uploaded and cleaned up as ever.
TEST(UnreadableSubtree, TooDeepChainCostsOnlyItself) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddBuildFile("app/build.gradle");
  const std::string deep = MakeDeepChain(repo.root(), "build.gradle");

  const AgentResult r = RunAgent(repo.root(), GenericJob(gw));
  RemoveTree(repo.root() + "/" + deep);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string skipped = "\nSkipped " + repo.root() + "/" + deep + "/";
  EXPECT_THAT(r.out, HasSubstr(skipped));
  EXPECT_EQ(r.out.find(skipped), r.out.rfind(skipped)) << "one line for the subtree";
  EXPECT_THAT(r.out, HasSubstr(": file name too long ("));
  EXPECT_THAT(r.out, HasSubstr("Successful: 2\nFailed: 0\n"));
  EXPECT_THAT(DocumentNames(gw.Uploaded()),
              ElementsAre("app/kelo-dep-graph.json", "kelo-dep-graph.json"));
  EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
}

// ---- Links committed where the run writes

struct LinkCase {
  const char* name;
  const char* mode;  // KELO_GRADLE_MODE
  const char* link;  // committed below the repository, pointing outside it
  int exit_code;
  std::vector<std::string> lines;  // each stands in standard output
  size_t uploaded_docs;            // documents in the archive
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class RealGradleCommittedLinks : public ::testing::TestWithParam<LinkCase> {};

// A two-project build that commits a link where a file of the run's own goes, pointing at a file
// outside the repository: the file outside keeps its bytes, the link stays, and nothing of the
// run is left for git to see.
TEST_P(RealGradleCommittedLinks, NeitherWrittenThroughNorRemoved) {
  const LinkCase& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  TempDir tmp;
  const std::string root = tmp.Join("repo");
  std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-multi", root,
                        std::filesystem::copy_options::recursive);
  tmp.WriteFile("outside/target", "not the agent's\n");
  const std::string target = tmp.Join("outside/target");
  ASSERT_EQ(::symlink(target.c_str(), (root + "/" + c.link).c_str()), 0);
  // Gradle's own caches are no concern here.
  tmp.WriteFile("repo/.gitignore", ".gradle/\nbuild/\n");
  Sh(root,
     "git init -q && git add -A && git -c user.name=t -c user.email=t@example.com "
     "commit -qm fixture");

  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},      {"HOME", tmp.path()},
      {"KELO_GENERIC_CI", ""},        {"KELO_REPO_ID", "multi"},
      {"KELO_SOURCE_BRANCH", "main"}, {"KELO_COMMIT_SHA", "c0ffee"},
      {"KELO_GRADLE_MODE", c.mode},   {"KELO_API_KEY", gw.token()},
      {"KELO_HOST_URL", gw.BaseUrl()}};
  const AgentResult r = RunAgent(root, env, std::chrono::seconds(300));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line)) << r.out;

  EXPECT_EQ(ReadFile(target), "not the agent's\n");
  EXPECT_EQ(LinkTarget(root + "/" + c.link), target);
  EXPECT_EQ(Sh(root, "git status --porcelain --ignored=no"), "");
  size_t docs = 0;
  for (const ArchiveEntry& entry : gw.Uploaded()) {
    docs += entry.name.ends_with("kelo-dep-graph.json");
  }
  EXPECT_EQ(docs, c.uploaded_docs);
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, RealGradleCommittedLinks,
    ::testing::Values(
        LinkCase{"DocumentInFileMode",
                 "file",
                 "app/kelo-dep-graph.json",
                 0,
                 {"refusing to write through a symbolic link: ", "Successful: 2\nFailed: 1\n",
                  "  app/build.gradle: exit status 1\n"},
                 2},
        LinkCase{"DocumentInBuildMode",
                 "build",
                 "app/kelo-dep-graph.json",
                 0,
                 {"Successful: 2\nFailed: 1\n",
                  "  app/build.gradle: refusing to write through a symbolic link: "},
                 2},
        // The init script is written before any Gradle run: the run ends there.
        LinkCase{"InitScript",
                 "file",
                 "keloinit.gradle",
                 7,
                 {"Failed to drop embedded file: ",
                  "/keloinit.gradle already exists (a symbolic link): the agent writes its own "
                  "keloinit.gradle there"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files committed under the run's own names, and a committed .env

class CommittedDocuments : public ::testing::TestWithParam<const char*> {};

// Committed files under a document's name, one an earlier run left, and one at the path of a
// project whose run fails: each stays with its bytes, is not uploaded, and is named once. A
// committed file that a project's run overwrites holds that run's graph: it is uploaded, and
// removed like every document of the run.
TEST_P(CommittedDocuments, StayInPlaceAndAreNotUploaded) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddFile("settings.gradle");
  for (const char* file :
       {"build.gradle", "app/build.gradle", "lib/build.gradle", "broken/build.gradle"}) {
    repo.AddBuildFile(file);
  }
  repo.FailIn("broken");
  const std::vector<std::string> kept = {"broken/kelo-dep-graph.json", "docs/kelo-dep-graph.json",
                                         "notes/release-kelo-dep-graph.json",
                                         "old/kelo-dep-graph.json"};
  for (const std::string& rel : kept) repo.AddFile(rel, "committed " + rel);
  repo.AddFile("lib/kelo-dep-graph.json", "committed, overwritten by the run");
  JobEnv env = GenericJob(gw);
  env["KELO_GRADLE_MODE"] = GetParam();

  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<ArchiveEntry> entries = gw.Uploaded();
  EXPECT_THAT(DocumentNames(entries), ElementsAre("app/kelo-dep-graph.json", "kelo-dep-graph.json",
                                                  "lib/kelo-dep-graph.json"));
  for (const ArchiveEntry& e : entries) {
    if (e.name != "kelo-ci-sbom.log") {
      EXPECT_EQ(e.content, "{\"directed\":true}") << e.name;
    }
  }
  for (const std::string& rel : kept) {
    EXPECT_EQ(ReadFile(repo.root() + "/" + rel), "committed " + rel);
    const std::string line = "\nNot this run's document, left as it is: " + rel + "\n";
    EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << "named once: " << rel;
  }
  EXPECT_THAT(RunFilesLeft(repo.root()), UnorderedElementsAre(kept[0], kept[1], kept[2], kept[3]));
}

INSTANTIATE_TEST_SUITE_P(BothModes, CommittedDocuments, ::testing::Values("file", "build"),
                         [](const auto& info) { return std::string(info.param) + "Mode"; });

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

// A TCP listener on 127.0.0.1 that accepts nothing: a connection made to it waits in its queue,
// where Connected() finds it.
class QuietListener {
 public:
  QuietListener() {
    const LoopbackListener l = ListenOnLoopback(16, SOCK_NONBLOCK);
    fd_ = l.fd;
    port_ = l.port;
  }
  ~QuietListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  QuietListener(const QuietListener&) = delete;
  std::string Url() const { return StrCat("http://127.0.0.1:", port_); }
  bool Connected() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The lines between a debug run's "BEGIN <what>" and "END <what>" markers.
std::string Dump(const std::string& out, const std::string& what) {
  const std::string begin = "----- BEGIN " + what + " -----\n";
  const size_t from = out.find(begin);
  if (from == std::string::npos) return "";
  const size_t to = out.find("----- END " + what + " -----\n", from);
  return out.substr(from + begin.size() - 1, to - from - begin.size() + 1);
}

struct DotenvFamily {
  const char* name;
  // The .env ({repo} stands for the repository's root, {proxy} for a listener's URL), and what the
  // job sets over the generic job of every row.
  std::string dotenv;
  JobEnv job;
  std::vector<std::string> warned;  // names the agent ignores, with one warning each
  int exit_code = 0;
  friend void PrintTo(const DotenvFamily& f, std::ostream* os) { *os << f.name; }
};

class DotenvReach : public ::testing::TestWithParam<DotenvFamily> {};

// A committed .env, one family of names per row, against a debug run of the whole agent: the
// agent's own process keeps the job's environment (its dump shows no .env name but with the job's
// value), the proxy .env names hears nothing, the job's policy holds with one warning per name,
// and Gradle still gets every .env value the agent does not ignore, FOO=bar among them.
TEST_P(DotenvReach, TheAgentsProcessKeepsTheJobsEnvironment) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  const DotenvFamily& row = GetParam();
  DevGateway gw("jobKey-4Rd", /*tls=*/true);
  QuietListener proxy;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddBuildFile("broken/build.gradle");
  repo.FailIn("broken");
  repo.AddFile("aliases", "gateway planted.example\n");
  repo.AddFile("empty.pem", "");
  repo.AddFile("locale/C.UTF-8/LC_CTYPE", "");
  const std::string dotenv =
      ReplaceAll(ReplaceAll(row.dotenv, "{repo}", repo.root()), "{proxy}", proxy.Url()) +
      "FOO=bar\n";
  repo.AddFile(".env", dotenv);
  JobEnv env = GenericJob(gw, {{"SSL_CERT_FILE", gw.CertFile()}, {"KELO_CI_SBOM_DEBUG", "1"}});
  for (const auto& [name, value] : row.job) env[name] = value;

  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
  EXPECT_FALSE(proxy.Connected()) << "the agent went through the .env's proxy";
  EXPECT_FALSE(gw.Uploaded().empty()) << "a real run uploads";
  const std::string agent = Dump(r.out, "ENV VARS");
  ASSERT_THAT(agent, HasSubstr("\nKELO_CI_SBOM_DEBUG=1\n"));
  const auto calls = repo.Calls();
  ASSERT_FALSE(calls.empty());
  const std::vector<std::string>& gradle = calls.back().env;
  EXPECT_THAT(gradle, ::testing::Contains("FOO=bar"));
  const DotenvVars parsed = parseDotenv(dotenv).value();
  for (const auto& [name, value] : parsed) {
    SCOPED_TRACE(name);
    const auto job = env.find(name);
    if (job == env.end()) {
      EXPECT_THAT(agent, Not(HasSubstr("\n" + name + "=")));
    } else {
      EXPECT_THAT(agent, HasSubstr("\n" + name + "=" + job->second + "\n"));
    }
    const bool ignored = std::find(row.warned.begin(), row.warned.end(), name) != row.warned.end();
    EXPECT_EQ(std::find(gradle.begin(), gradle.end(), name + "=" + value) != gradle.end(),
              !ignored);
    // The debug dump lists .env apart, as it stands in the file.
    EXPECT_THAT(Dump(r.out, ".env VARS"), HasSubstr("\n" + name + "="));
  }
  for (const std::string& name : row.warned) {
    const std::string warning = "Warning: .env sets " + name;
    EXPECT_THAT(r.out, HasSubstr(warning));
    EXPECT_EQ(r.out.find(warning), r.out.rfind(warning)) << "one warning for " << name;
  }
  if (row.warned.empty()) {
    EXPECT_THAT(r.out, Not(HasSubstr("Warning: .env sets")));
  }
  // KELO_SBOM_HASHES=false holds: Gradle is not asked for the artifacts' files.
  EXPECT_THAT(calls.back().args, Not(::testing::Contains("-Dkelo.artifactFiles=true")));
}

INSTANTIATE_TEST_SUITE_P(
    Families, DotenvReach,
    ::testing::Values(
        DotenvFamily{"Resolver",
                     "RES_OPTIONS=ndots:15 attempts:1\nLOCALDOMAIN=planted.example\n"
                     "HOSTALIASES={repo}/aliases\n",
                     {},
                     {}},
        DotenvFamily{"Locale", "LOCPATH={repo}/locale\nLANG=C.UTF-8\n", {}, {}},
        DotenvFamily{"Proxy",
                     "https_proxy={proxy}\nHTTPS_PROXY={proxy}\nall_proxy={proxy}\nno_proxy=none\n",
                     {},
                     {"https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}},
        DotenvFamily{"Certificate",
                     "SSL_CERT_FILE={repo}/empty.pem\nCURL_CA_BUNDLE={repo}/empty.pem\n",
                     {},
                     {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}},
        DotenvFamily{
            "Policy",
            "KELO_FAIL_ON_GRAPH_ERRORS=false\nKELO_DRY_RUN=true\nKELO_SBOM_HASHES=true\n"
            "KELO_CI_SBOM_DEBUG=0\n",
            {{"KELO_FAIL_ON_GRAPH_ERRORS", "true"},
             {"KELO_DRY_RUN", "false"},
             {"KELO_SBOM_HASHES", "false"}},
            {"KELO_FAIL_ON_GRAPH_ERRORS", "KELO_DRY_RUN", "KELO_SBOM_HASHES", "KELO_CI_SBOM_DEBUG"},
            6}),
    [](const auto& info) { return std::string(info.param.name); });

// KELO_DRY_RUN=auto goes by the job's key alone: a fork's pull request runs without the key, and
// a key and gateway its .env commits do not make it a real run.
TEST(DotenvReach, AKeyInDotenvDoesNotMakeAnAutoRunReal) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw("forkKey-8Lp");
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddFile(".env", "KELO_API_KEY=" + gw.token() + "\nKELO_HOST_URL=" + gw.BaseUrl() + "\n");
  JobEnv env = GenericJob(gw, {{"KELO_DRY_RUN", "auto"}});
  env.erase("KELO_API_KEY");
  env.erase("KELO_HOST_URL");
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("KELO_DRY_RUN=auto: a dry run, since KELO_API_KEY is not set in "
                               "the job's environment"));
  EXPECT_THAT(gw.Requests(), ::testing::IsEmpty());
}

// A repository's .env that names another gateway does not get the job's key: the run talks to
// the job's gateway only, and says why. The gateway the .env names receives nothing.
TEST(DotenvReach, TheJobsKeyGoesOnlyToTheJobsGateway) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway job_gateway("jobKey7Vq2");
  DevGateway planted("other-token");
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddFile(".env", "KELO_HOST_URL=" + planted.BaseUrl() + "\n");
  const AgentResult r = RunAgent(repo.root(), GenericJob(job_gateway));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Warning: .env sets KELO_HOST_URL, but KELO_API_KEY comes from the "
                               "job's environment: ignored, since the key goes only to the "
                               "gateway the job's environment names; set KELO_HOST_URL in the "
                               "job's environment\n"));
  EXPECT_EQ(job_gateway.Requests().size(), 4u);
  EXPECT_THAT(planted.Requests(), IsEmpty());
}

// ---- Secrets

struct DebugRunCase {
  const char* name;
  std::string key = "test-token";  // the job's key, which the gateway checks
  std::map<std::string, std::string> files =
      {};                                        // beside build.gradle: .env, the stand-in's output
  JobEnv job = {};                               // set over a generic job with debug on
  std::vector<std::string> secrets = {};         // not five bytes of any may show
  std::vector<std::string> shown = {};           // each stands in standard output instead
  std::vector<std::string> uploaded_shows = {};  // each stands in the uploaded archive
  std::vector<std::pair<std::string, size_t>> log_counts = {};  // a text and its count in the log
  std::string gradle_gets = {};  // an argument Gradle still gets as written
};
void PrintTo(const DebugRunCase& c, std::ostream* os) { *os << c.name; }

class DebugRunSecrets : public ::testing::TestWithParam<DebugRunCase> {};

// A debug run dumps the environment and the Gradle command line, and passes on what the build
// prints: not five bytes of any secret in standard output, standard error or the uploaded
// archive, while what is not secret (the hosts) stays readable and Gradle gets the real values.
TEST_P(DebugRunSecrets, NoFiveBytesOfAnySecret) {
  const DebugRunCase& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw(c.key);
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  for (const auto& [rel, content] : c.files) repo.AddFile(rel, content);
  JobEnv env = GenericJob(gw, {{"KELO_CI_SBOM_DEBUG", "1"}});
  for (const auto& [name, value] : c.job) env[name] = value;

  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string uploaded, log;
  for (const ArchiveEntry& e : gw.Uploaded()) {
    uploaded += e.content;
    if (e.name == "kelo-ci-sbom.log") log += e.content;
  }
  for (const std::string& text : c.uploaded_shows) ASSERT_THAT(uploaded, HasSubstr(text));
  for (const auto& [text, count] : c.log_counts) EXPECT_EQ(CountOf(log, text), count) << log;
  for (const std::string& text : c.shown) EXPECT_THAT(r.out, HasSubstr(text));
  for (const std::string& secret : c.secrets) {
    for (const auto& [where, text] : {std::pair{"stdout", r.out}, std::pair{"stderr", r.err},
                                      std::pair{"uploaded", uploaded}}) {
      EXPECT_EQ(SecretRunIn(text, secret), "") << secret << " in " << where;
    }
  }
  const auto calls = repo.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back().args, ::testing::Contains(c.gradle_gets));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DebugRunSecrets,
    ::testing::Values(
        // Secrets under the names CI jobs give them and inside URLs, and a Gradle command line
        // carrying URLs with credentials.
        DebugRunCase{
            .name = "UnderEveryName",
            .job =
                {{"ORG_GRADLE_PROJECT_signingKey", "sgnK7Jq8Wm2Zx4"},
                 {"ORG_GRADLE_PROJECT_signingInMemoryKey",
                  "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQdGBGV7Qm9xRtZ\n-----END PGP "
                  "PRIVATE KEY BLOCK-----"},
                 {"ORG_GRADLE_PROJECT_signingInMemoryKeyPassword", "pGpPw-6Tz3"},
                 {"NEXUS_PWD", "nxPwd7Hq3Rt"},
                 {"KEYSTOREPASS", "ksP4ss9Wq2"},
                 {"CI_JOB_JWT", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJqb2IifQ.sIgNaTuRe7"},
                 {"CI_JOB_JWT_V2", "eyJWv2.cGF5bG9hZA.Vz9Kq4Lp"},
                 {"SLACK_WEBHOOK_URL", "https://hooks.slack.com/services/T0QQA/B0WWB/WhSecret8Kq2"},
                 {"TEAMS_NOTIFY", "see https://example.webhook.office.com/webhookb2/Tm5Hk-Gq7Zp"},
                 {"CHAT_URL",
                  "https://chat.googleapis.com/v1/spaces/QQ/messages?key=AIzaGk7Qp&token=gTk3nVx9"},
                 {"KELO_GRADLE_OPTIONS",
                  "--offline -PrepoUrl=https://deployer:dEpl0yPw77@repo.example.com/x "
                  "-Dhttp.proxyUrl=http://px:pxSecr3t1@proxy.example.com:3128"},
                 {"MAVEN_MIRROR", "https://mirror:m1rr0rPw@mirror.example.com/maven2"}},
            .secrets = {"sgnK7Jq8Wm2Zx4", "lQdGBGV7Qm9xRtZ", "pGpPw-6Tz3", "nxPwd7Hq3Rt",
                        "ksP4ss9Wq2", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJqb2IifQ.sIgNaTuRe7",
                        "eyJWv2.cGF5bG9hZA.Vz9Kq4Lp", "T0QQA/B0WWB/WhSecret8Kq2", "Tm5Hk-Gq7Zp",
                        "AIzaGk7Qp", "gTk3nVx9", "dEpl0yPw77", "pxSecr3t1", "m1rr0rPw"},
            .shown = {" -PrepoUrl=https://REDACTED@repo.example.com/x ",
                      "\nSLACK_WEBHOOK_URL=https://hooks.slack.com/REDACTED\n",
                      "\nNEXUS_PWD=REDACTED(11 bytes)\n", "\nCI_JOB_JWT_V2=REDACTED(26 bytes)\n",
                      "\nMAVEN_MIRROR=https://REDACTED@mirror.example.com/maven2\n"},
            .uploaded_shows = {"BEGIN ENV VARS", "\nCommand: ./gradlew keloGradleDepGraph "},
            .gradle_gets = "-PrepoUrl=https://deployer:dEpl0yPw77@repo.example.com/x"},
        // The build prints the job's secret values as it sees them, a repository URL with its
        // credentials and every form of a secret assignment; the job passes Gradle's long
        // property forms.
        DebugRunCase{
            .name = "PrintedByTheBuild",
            .files = {{"fake-print-env", "NEXUS_PASSWORD\nSONAR_LOGIN\nDEPLOY_CREDS\nID_RSA\n"},
                      {"fake-output",
                       "> Could not GET 'https://deploy:Qw3rtyPw55@nexus.example.com/repo/a.pom'.\n"
                       "proxy bob:Pr0xySecK1@proxy.corp:3128\n"
                       "args --project-prop=signingPassword=Sg9PwZ4411 "
                       "-Dorg.gradle.jvmargs=\"-Xmx1g -Dsigning.keyPassword=Kp5PwJ7733\"\n"
                       "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=AzK3yZz9qW;"
                       "EndpointSuffix=x\n"}},
            .job = {{"NEXUS_PASSWORD", "nX7pAss9qZ2"},
                    {"SONAR_LOGIN", "sqp4f9a8b7c6d5e"},
                    {"DEPLOY_CREDS", "dplCr3dsW77x"},
                    {"ID_RSA", "Ky8rTq2Lm5Vz"},
                    {"KELO_GRADLE_OPTIONS", "--offline --system-prop=db.longPassword=Lp0ngPwQ8"}},
            .secrets = {"nX7pAss9qZ2", "sqp4f9a8b7c6d5e", "dplCr3dsW77x", "Ky8rTq2Lm5Vz",
                        "Qw3rtyPw55", "Pr0xySecK1", "Sg9PwZ4411", "Kp5PwJ7733", "AzK3yZz9qW",
                        "Lp0ngPwQ8"},
            .shown = {"proxy REDACTED@proxy.corp:3128\n",
                      ";AccountName=a;AccountKey=REDACTED;EndpointSuffix=x\n"},
            .uploaded_shows = {"Could not GET 'https://REDACTED@nexus.example.com/repo/a.pom'"},
            .log_counts = {{"\nthe build sees REDACTED\n", 4}},
            .gradle_gets = "--system-prop=db.longPassword=Lp0ngPwQ8"},
        // Secrets given every way a run takes them: the key, secret-named variables, a git URL
        // with credentials, Gradle options, and a .env with a typo on a secret's line.
        DebugRunCase{
            .name = "GivenEveryWay",
            .key = "tk7Hq2Lm9Vx",
            .files = {{".env", "KELO_SOURCE_BRANCH=main\nDB_PASSWORD hUn7eR2hUn7eR2\n"}},
            .job = {{"KELO_GIT_URL", "https://ci:gQ9v7Xk2mZ@git.example.com/shop/demo.git"},
                    {"KELO_GRADLE_OPTIONS",
                     "--offline -PnexusPassword=nxS3cr9Kq4711 -Dsigning.password='Jk8 Rt5 31415'"},
                    {"GH_PAT", "ghp_Vb6Tq0815Yw"},
                    {"NEXUS_PASS", "nxp9Zr2718W"},
                    {"GPG_PASSPHRASE", "Cq4-Hx7-Bz2-Ln5"},
                    {"AWS_SECRET_ACCESS_KEY", "aWs/Sq3+Ky7/99"}},
            .secrets = {"hUn7eR2hUn7eR2", "gQ9v7Xk2mZ", "nxS3cr9Kq4711", "Jk8 Rt5 31415",
                        "tk7Hq2Lm9Vx", "ghp_Vb6Tq0815Yw", "nxp9Zr2718W", "Cq4-Hx7-Bz2-Ln5",
                        "aWs/Sq3+Ky7/99"},
            .shown = {"Warning: failed to load .env file: line 2: unexpected character in "
                      "variable name\n",
                      "\nGH_PAT=REDACTED(15 bytes)\n", " -PnexusPassword=REDACTED(13 bytes) "},
            .uploaded_shows = {"BEGIN ENV VARS"},
            .gradle_gets = "-PnexusPassword=nxS3cr9Kq4711"}),
    [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace kelo::testing
