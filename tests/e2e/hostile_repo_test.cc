// A hostile repository against the whole agent, with the Gradle stand-in: files under a graph
// document's name that the run did not write are neither uploaded nor removed, a subtree that
// cannot be read costs only itself, secrets under every name a CI job gives them, or inside a
// URL, stay out of standard output and the uploaded log, and a committed .env reaches Gradle but
// never the agent's own process, its connections or the job's policy.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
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
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> DocumentNames(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry& e : entries) {
    if (e.name != "kelo-ci-sbom.log") names.push_back(e.name);
  }
  return names;
}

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

struct SecretCase {
  const char* name;    // the variable that carries it
  std::string value;   // its value
  std::string secret;  // the part of the value that must not show
};

// Secrets under the names CI jobs give them and inside URLs, in a debug run (which dumps the
// environment) whose Gradle command line carries URLs with credentials: not five bytes of any
// secret in standard output, standard error or the uploaded log; the hosts stay readable.
TEST(SecretsUnderEveryName, StayOutOfTheOutputAndTheUploadedLog) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::vector<SecretCase> cases = {
      {"ORG_GRADLE_PROJECT_signingKey", "sgnK7Jq8Wm2Zx4", "sgnK7Jq8Wm2Zx4"},
      {"ORG_GRADLE_PROJECT_signingInMemoryKey",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQdGBGV7Qm9xRtZ\n-----END PGP PRIVATE KEY "
       "BLOCK-----",
       "lQdGBGV7Qm9xRtZ"},
      {"ORG_GRADLE_PROJECT_signingInMemoryKeyPassword", "pGpPw-6Tz3", "pGpPw-6Tz3"},
      {"NEXUS_PWD", "nxPwd7Hq3Rt", "nxPwd7Hq3Rt"},
      {"KEYSTOREPASS", "ksP4ss9Wq2", "ksP4ss9Wq2"},
      {"CI_JOB_JWT", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJqb2IifQ.sIgNaTuRe7",
       "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJqb2IifQ.sIgNaTuRe7"},
      {"CI_JOB_JWT_V2", "eyJWv2.cGF5bG9hZA.Vz9Kq4Lp", "eyJWv2.cGF5bG9hZA.Vz9Kq4Lp"},
      {"SLACK_WEBHOOK_URL", "https://hooks.slack.com/services/T0QQA/B0WWB/WhSecret8Kq2",
       "T0QQA/B0WWB/WhSecret8Kq2"},
      {"TEAMS_NOTIFY", "see https://example.webhook.office.com/webhookb2/Tm5Hk-Gq7Zp",
       "Tm5Hk-Gq7Zp"},
      {"CHAT_URL", "https://chat.googleapis.com/v1/spaces/QQ/messages?key=AIzaGk7Qp&token=gTk3nVx9",
       "AIzaGk7Qp"},
      {"CHAT_URL_TOKEN_PART", "", "gTk3nVx9"},
      {"KELO_GRADLE_OPTIONS",
       "--offline -PrepoUrl=https://deployer:dEpl0yPw77@repo.example.com/x "
       "-Dhttp.proxyUrl=http://px:pxSecr3t1@proxy.example.com:3128",
       "dEpl0yPw77"},
      {"KELO_GRADLE_OPTIONS_PROXY_PART", "", "pxSecr3t1"},
      {"MAVEN_MIRROR", "https://mirror:m1rr0rPw@mirror.example.com/maven2", "m1rr0rPw"},
  };
  JobEnv env = GenericJob(gw);
  env["KELO_CI_SBOM_DEBUG"] = "1";
  for (const SecretCase& c : cases) {
    if (!c.value.empty()) env[c.name] = c.value;
  }
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string uploaded;
  for (const ArchiveEntry& e : gw.Uploaded()) uploaded += e.content;
  ASSERT_THAT(uploaded, HasSubstr("BEGIN ENV VARS"));
  ASSERT_THAT(uploaded, HasSubstr("\nCommand: ./gradlew keloGradleDepGraph "));
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [where, text] : {std::pair{"stdout", r.out}, std::pair{"stderr", r.err},
                                      std::pair{"uploaded", uploaded}}) {
      EXPECT_EQ(SecretRunIn(text, c.secret), "") << where;
    }
  }
  // What shows instead: the hosts, and the Gradle run still gets the real arguments.
  EXPECT_THAT(r.out, HasSubstr(" -PrepoUrl=https://REDACTED@repo.example.com/x "));
  EXPECT_THAT(r.out, HasSubstr("\nSLACK_WEBHOOK_URL=https://hooks.slack.com/REDACTED\n"));
  EXPECT_THAT(r.out, HasSubstr("\nNEXUS_PWD=REDACTED(11 bytes)\n"));
  EXPECT_THAT(r.out, HasSubstr("\nCI_JOB_JWT_V2=REDACTED(26 bytes)\n"));
  EXPECT_THAT(r.out, HasSubstr("\nMAVEN_MIRROR=https://REDACTED@mirror.example.com/maven2\n"));
  const auto calls = repo.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back().args,
              ::testing::Contains("-PrepoUrl=https://deployer:dEpl0yPw77@repo.example.com/x"));
}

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

}  // namespace
}  // namespace kelo::testing
