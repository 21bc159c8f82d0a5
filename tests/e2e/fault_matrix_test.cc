// The fault matrix: for every way the gateway can fail each call, the requests the agent makes,
// the line it logs, its exit code, and a clean working directory afterwards. Then hostile
// repositories and secrets in a debug run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Everything the archive holds, entry names and contents, as one text.
std::string ArchiveText(const std::string& path) {
  std::string text;
  for (const auto& e : ReadTarGz(path)) text += "== " + e.name + "\n" + e.content;
  return text;
}

std::map<std::string, int> CountByOp(const DevGateway& gw) {
  std::map<std::string, int> counts;
  for (const auto& r : gw.Requests()) counts[r["op"].get<std::string>()]++;
  return counts;
}

json Rule(const char* op, json fields) {
  fields["op"] = op;
  return fields;
}

struct GatewayFault {
  const char* name;
  json rule;
  int exit_code;
  int handshakes, uploads, telemetry;  // requests the gateway saw
  std::vector<std::string> lines;      // each stands in standard output
};

void PrintTo(const GatewayFault& f, std::ostream* os) { *os << f.name; }

class GatewayFaults : public ::testing::TestWithParam<GatewayFault> {};

TEST_P(GatewayFaults, AttemptsMessageExitCodeAndCleanup) {
  const GatewayFault& f = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  gw.Script(json::array({f.rule}));
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const AgentResult r = RunAgent(repo.root(), GenericJob(gw));
  EXPECT_EQ(r.exit_code, f.exit_code) << r.out << r.err;
  const auto counts = CountByOp(gw);
  EXPECT_EQ(counts.contains("handshake") ? counts.at("handshake") : 0, f.handshakes);
  EXPECT_EQ(counts.contains("upload") ? counts.at("upload") : 0, f.uploads);
  EXPECT_EQ(counts.contains("telemetry") ? counts.at("telemetry") : 0, f.telemetry);
  for (const std::string& line : f.lines) EXPECT_THAT(r.out, HasSubstr(line));
  // Telemetry is silent whatever happens to it.
  EXPECT_THAT(r.out, Not(HasSubstr("telemetry")));
  EXPECT_THAT(r.out, Not(HasSubstr(gw.token())));
  EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
}

const std::string kHandshakeFailed = "Stage handshake failed: pipeline handshake request failed: ";
const std::string kUploadFailed = "Stage upload-payload failed: ";

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayFaults,
    ::testing::Values(
        GatewayFault{"HandshakeRefused", Rule("handshake", {{"action", "refuse"}, {"message", "not onboarded"}}),
                     8, 1, 0, 2, {"handshake unsuccessful: not onboarded.\ninput was:\n{\n",
                                  "Stage handshake failed: not onboarded\n"}},
        GatewayFault{"HandshakeDataNull", Rule("handshake", {{"action", "status"}, {"status", 200}, {"body", R"({"data":null})"}}),
                     8, 1, 0, 2, {"Stage handshake failed: handshake failed\n"}},
        GatewayFault{"HandshakeGraphQLError", Rule("handshake", {{"action", "graphqlError"}, {"message", "boom"}}),
                     8, 3, 0, 2, {kHandshakeFailed + "input:", "pipelineHandshake boom\n"}},
        GatewayFault{"Handshake201", Rule("handshake", {{"action", "status"}, {"status", 201}, {"body", R"({"data":{}})"}}),
                     8, 3, 0, 2, {kHandshakeFailed + "returned error 201: {\"data\":{}}\n"}},
        GatewayFault{"Handshake401", Rule("handshake", {{"action", "status"}, {"status", 401}, {"body", R"({"errors":[{"message":"denied"}]})"}}),
                     8, 3, 0, 2, {kHandshakeFailed + R"(returned error 401: {"data":null,"errors":[{"message":"denied"}]})"}},
        GatewayFault{"Handshake500", Rule("handshake", {{"action", "status"}, {"status", 500}, {"body", R"({"other":1})"}}),
                     8, 3, 0, 2, {kHandshakeFailed + "returned error 500: {\"data\":null}\n"}},
        GatewayFault{"Handshake502Html", Rule("handshake", {{"action", "status"}, {"status", 502}, {"contentType", "text/html"}, {"body", "<p>Bad & gone</p>"}}),
                     8, 3, 0, 2, {kHandshakeFailed + R"(returned error 502: {"data":null,"errors":[{"message":"\u003cp\u003eBad \u0026 gone\u003c/p\u003e"}]})"}},
        GatewayFault{"HandshakeEmpty200", Rule("handshake", {{"action", "status"}, {"status", 200}, {"body", ""}}),
                     8, 3, 0, 2, {kHandshakeFailed}},
        GatewayFault{"HandshakeHangUp", Rule("handshake", {{"action", "hangup"}}),
                     8, 3, 0, 2, {kHandshakeFailed + "Post \"http://127.0.0.1:"}},
        GatewayFault{"HandshakeClosedMidBody", Rule("handshake", {{"action", "truncate"}}),
                     8, 3, 0, 2, {kHandshakeFailed}},
        GatewayFault{"HandshakeHugeErrorBody", Rule("handshake", {{"action", "status"}, {"status", 500}, {"contentType", "text/plain"}, {"body", "x"}, {"repeat", 10000000}}),
                     8, 3, 0, 2, {kHandshakeFailed + "returned error 500: {\"data\":null,\"errors\":[{\"message\":\"xxx", "xxx ... (cut)\n"}},
        GatewayFault{"HandshakeNeverAnswers", Rule("handshake", {{"action", "normal"}, {"delayMs", 60000}}),
                     8, 1, 0, 2, {"Stage handshake failed: context deadline exceeded\n"}},
        GatewayFault{"UploadGraphQLError", Rule("upload", {{"action", "graphqlError"}, {"message", "rejected"}}),
                     4, 1, 1, 2, {kUploadFailed + "upload was not successful\n"}},
        GatewayFault{"UploadEmpty200", Rule("upload", {{"action", "status"}, {"status", 200}, {"body", ""}}),
                     4, 1, 3, 2, {kUploadFailed + "unmarshal response: "}},
        GatewayFault{"Upload201Success", Rule("upload", {{"action", "status"}, {"status", 201}, {"body", R"({"data":{"uploadPipelinePayload":{"success":true}}})"}}),
                     0, 1, 1, 2, {"Successfully sent pipeline payload to KELO Gateway.\n"}},
        GatewayFault{"Upload401", Rule("upload", {{"action", "status"}, {"status", 401}, {"body", " denied \n"}}),
                     4, 1, 1, 2, {kUploadFailed + "gateway returned status 401: denied\n"}},
        GatewayFault{"Upload413", Rule("upload", {{"action", "status"}, {"status", 413}, {"body", "too large"}}),
                     4, 1, 1, 2, {kUploadFailed + "gateway returned status 413: too large\n"}},
        GatewayFault{"Upload503", Rule("upload", {{"action", "status"}, {"status", 503}, {"body", "busy"}}),
                     4, 1, 3, 2, {kUploadFailed + "gateway returned status 503: busy\n"}},
        GatewayFault{"UploadHangUp", Rule("upload", {{"action", "hangup"}}),
                     4, 1, 3, 2, {kUploadFailed + "request to gateway failed: Post \"http://127.0.0.1:"}},
        GatewayFault{"UploadClosedMidBody", Rule("upload", {{"action", "truncate"}}),
                     4, 1, 3, 2, {kUploadFailed + "read response body: "}},
        GatewayFault{"UploadHugeErrorBody", Rule("upload", {{"action", "status"}, {"status", 500}, {"body", "y"}, {"repeat", 10000000}}),
                     4, 1, 3, 2, {kUploadFailed + "gateway returned status 500: yyy", "yyy ... (cut)\n"}},
        GatewayFault{"TelemetryRefused", Rule("telemetry", {{"action", "status"}, {"status", 200}, {"body", R"({"data":{"sendTelemetry":false}})"}}),
                     0, 1, 1, 2, {"Successfully sent pipeline payload to KELO Gateway.\n"}},
        GatewayFault{"Telemetry500", Rule("telemetry", {{"action", "status"}, {"status", 500}, {"body", "no"}}),
                     0, 1, 1, 6, {"Successfully sent pipeline payload to KELO Gateway.\n"}},
        GatewayFault{"TelemetryHangUp", Rule("telemetry", {{"action", "hangup"}}),
                     0, 1, 1, 6, {"Successfully sent pipeline payload to KELO Gateway.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

class HostileRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
    gw_ = std::make_unique<DevGateway>();
  }
  std::string UploadedArchiveText() {
    for (const auto& r : gw_->Requests()) {
      if (r["op"] == "upload" && !r["files"].empty()) return ArchiveText(r["files"][0]["savedAs"]);
    }
    return "";
  }
  std::unique_ptr<DevGateway> gw_;
};

TEST_F(HostileRepo, LinksAndFifosNamedLikeDocumentsAreNeverRead) {
  FakeGradleRepo repo;
  TempDir outside;
  const std::string secret = outside.WriteFile("credentials", "TOP-SECRET-CONTENT");
  repo.AddBuildFile("build.gradle");
  const std::string root = repo.root();
  std::filesystem::create_directories(root + "/docs");
  std::filesystem::create_directories(root + "/pipe");
  std::filesystem::create_directories(root + "/broken");
  ASSERT_EQ(::symlink(secret.c_str(), (root + "/docs/kelo-dep-graph.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe/kelo-dep-graph.json").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/nonexistent/build.gradle", (root + "/broken/build.gradle").c_str()), 0);

  const AgentResult r = RunAgent(root, GenericJob(*gw_), std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Warning: skipping docs/kelo-dep-graph.json: not a regular file\n"));
  EXPECT_THAT(r.out, HasSubstr("Warning: skipping pipe/kelo-dep-graph.json: not a regular file\n"));
  // The dangling link is a build file like any other: Gradle runs for it.
  EXPECT_THAT(r.out, HasSubstr("Total files processed: 2\n"));
  const std::string uploaded = UploadedArchiveText();
  EXPECT_THAT(uploaded, HasSubstr("== kelo-dep-graph.json\n"));
  EXPECT_THAT(uploaded, Not(HasSubstr("TOP-SECRET")));
  EXPECT_EQ(ReadFile(secret), "TOP-SECRET-CONTENT");
  EXPECT_TRUE(std::filesystem::is_symlink(root + "/docs/kelo-dep-graph.json"));
  // The FIFO is the repository's, as the run did not write it: it stays.
  EXPECT_TRUE(std::filesystem::is_fifo(root + "/pipe/kelo-dep-graph.json"));
  EXPECT_THAT(RunFilesLeft(root), ::testing::ElementsAre("pipe/kelo-dep-graph.json"));
}

TEST_F(HostileRepo, TenThousandBuildFiles) {
  TempDir tmp;
  const std::string root = tmp.MakeDir("repo");
  tmp.WriteFile("repo/gradlew", "#!/bin/sh\nexit 0\n");
  ::chmod((root + "/gradlew").c_str(), 0755);
  for (int i = 0; i < 10000; ++i) {
    tmp.WriteFile("repo/m" + std::to_string(i / 100) + "/p" + std::to_string(i) + "/build.gradle",
                  "");
  }
  auto env = GenericJob(*gw_);
  env["KELO_USE_CPUS_NUM"] = "2";
  const AgentResult r = RunAgent(root, env, std::chrono::seconds(600));
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Total files processed: 10000\nSuccessful: 10000\nFailed: 0\n"));
  EXPECT_THAT(RunFilesLeft(root), ::testing::IsEmpty());
}

// A directory the agent may not read is named once and costs only itself: the rest is graphed,
// packed, uploaded and cleaned up.
TEST_F(HostileRepo, UnreadableDirectoryCostsOnlyItself) {
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::string root = repo.root();
  // The agent runs as an unprivileged user, for whom permission bits hold.
  for (std::filesystem::path p = root; p != p.root_path(); p = p.parent_path()) {
    if (p.string().size() <= std::string("/tmp").size()) break;
    ::chmod(p.c_str(), 0777);
  }
  ::chmod(std::getenv("FAKE_GRADLE_LOG"), 0777);
  std::filesystem::create_directories(root + "/secret/inner");
  ::chmod((root + "/secret").c_str(), 0700);
  SpawnOptions options;
  options.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  AgentBinary()};
  if (::geteuid() != 0) options.argv = {AgentBinary()};
  ::chmod((root + "/secret").c_str(), ::geteuid() == 0 ? 0700 : 0);
  options.cwd = root;
  std::vector<std::string> env;
  for (const auto& [k, v] : GenericJob(*gw_)) env.push_back(k + "=" + v);
  options.env = env;
  options.separate_stderr = true;
  auto child = Subprocess::Start(options);
  ASSERT_TRUE(child.has_value());
  std::string out, err;
  child->ReadAll(&out, &err);
  (void)child->Wait();
  EXPECT_EQ(WEXITSTATUS(child->raw_status()), 0) << out << err;
  const std::string skipped = "\nSkipped " + root + "/secret: permission denied\n";
  EXPECT_THAT(out, HasSubstr(skipped));
  EXPECT_EQ(out.find(skipped), out.rfind(skipped)) << "named once";
  EXPECT_THAT(out, HasSubstr("Successful: 1\nFailed: 0\n"));
  EXPECT_THAT(UploadedArchiveText(), HasSubstr("== kelo-dep-graph.json\n"));
  ::chmod((root + "/secret").c_str(), 0700);
  EXPECT_THAT(RunFilesLeft(root), ::testing::IsEmpty());
}

TEST_F(HostileRepo, SecretsNeverLeaveInTheClearInADebugRun) {
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  auto env = GenericJob(*gw_);
  env["KELO_CI_SBOM_DEBUG"] = "1";
  env["KELO_GIT_URL"] = "https://deploy-bot:GitUrlPassword-9f8e7d@git.example.com/shop/demo.git";
  std::vector<std::string> secrets = {"GitUrlPassword-9f8e7d"};
  const char* names[] = {"GITHUB_TOKEN",
                         "CI_JOB_TOKEN",
                         "NPM_TOKEN",
                         "NEXUS_PASSWORD",
                         "DOCKER_PASSWD",
                         "SIGNING_PRIVATE_KEY",
                         "AWS_SECRET_ACCESS_KEY",
                         "AWS_ACCESS_KEY_ID",
                         "GOOGLE_CREDENTIALS",
                         "STRIPE_APIKEY",
                         "X_API_KEY",
                         "BASIC_AUTH",
                         "SONAR_LOGIN_TOKEN",
                         "MONGODB_URI",
                         "MONGO_URI",
                         "AUTH_TOKEN",
                         "SLACK_WEBHOOK_SECRET",
                         "GPG_KEY",
                         "artifactory_password",
                         "client_secret"};
  for (int i = 0; i < 20; ++i) {
    const std::string value = "s3cr3t-value-" + std::to_string(i) + "-abcdefghij";
    env[names[i]] = value;
    secrets.push_back(value);
  }
  env["REGISTRY_URL"] = "https://reg-user:RegistryPass-4242@registry.example.com/maven";
  secrets.push_back("RegistryPass-4242");
  // Not a piece of a URL's user information shows, not even its last bytes.
  secrets.push_back("9f8e7d");
  secrets.push_back("s-4242");
  // Author names are no secrets.
  env["GIT_AUTHOR_NAME"] = "Ada Lovelace";
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("----- BEGIN ENV VARS -----"));
  const std::string uploaded = UploadedArchiveText();
  ASSERT_THAT(uploaded, HasSubstr("----- BEGIN ENV VARS -----"));  // the archived log
  EXPECT_THAT(uploaded,
              HasSubstr("\nKELO_GIT_URL=https://REDACTED@git.example.com/shop/demo.git\n"));
  EXPECT_THAT(uploaded, HasSubstr("\nGIT_AUTHOR_NAME=Ada Lovelace\n"));
  std::string sent;
  for (const auto& req : gw_->Requests()) sent += DevGateway::Body(req);
  for (const std::string& secret : secrets) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret)));
    EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    EXPECT_THAT(uploaded, Not(HasSubstr(secret)));
    EXPECT_THAT(sent, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace kelo::testing
