// What the reader of a CI log is told when something is off: for each mistake a user makes (a
// missing setting, a wrong key, a web page for a gateway, an untrusted certificate, a broken
// Gradle wrapper...), the exit code and the line that says what to change. Also the setting that
// makes missing graphs fail the step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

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

// What a row may change before the agent runs.
struct Arrange {
  std::map<std::string, std::string>& env;
  DevGateway& gw;
  const FakeGradleRepo& repo;
  std::vector<std::string>& args;
};

struct MessageCase {
  const char* name;
  std::function<void(Arrange&)> arrange;
  int exit_code;
  std::vector<std::string> lines;  // each stands in standard output (standard error: err_lines)
  std::vector<std::string> absent = {};  // none of these does
  bool uploads = false;                  // the upload took place
  bool tls = false;                      // the gateway speaks HTTPS with a self-signed certificate
  std::vector<std::string> err_lines = {};
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ExitCodeAndTheLineThatSaysWhatToDo) {
  const MessageCase& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw("test-token", c.tls);
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  JobEnv env = GenericJob(gw);
  std::vector<std::string> args;
  Arrange arrange{env, gw, repo, args};
  if (c.arrange) c.arrange(arrange);

  const AgentResult r = RunAgent(repo.root(), env, std::chrono::seconds(120), args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
  for (const std::string& line : c.err_lines) EXPECT_THAT(r.err, HasSubstr(line));
  for (const std::string& text : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(text)));
  bool uploaded = false;
  for (const auto& req : gw.Requests()) uploaded = uploaded || req["op"] == "upload";
  EXPECT_EQ(uploaded, c.uploads);
  EXPECT_THAT(RunFilesLeft(repo.root()), ::testing::IsEmpty());
}

void Erase(Arrange& s, std::initializer_list<const char*> names) {
  for (const char* name : names) s.env.erase(name);
}

const char kGenericIdentity[] = "KELO_GENERIC_CI";

INSTANTIATE_TEST_SUITE_P(
    Rows, Messages,
    ::testing::Values(
        MessageCase{"UnknownCi",
                    [](Arrange& s) { Erase(s, {kGenericIdentity}); },
                    2,
                    {"Error retrieving pipeline info: detect CI environment: unable to determine "
                     "CI/CD environment\nHint: the agent recognises GitLab (GITLAB_CI=true), ",
                     "on any other CI set KELO_GENERIC_CI=1 with KELO_GIT_URL"}},
        MessageCase{"JenkinsWithoutUrl",
                    [](Arrange& s) {
                      Erase(s, {kGenericIdentity, "KELO_GIT_URL"});
                      s.env["JENKINS_URL"] = "https://ci.example.com/";
                    },
                    2,
                    {"Error retrieving pipeline info: jenkins: missing repository identification\n"
                     "Hint: set KELO_GIT_URL to the repository's clone URL; on Jenkins the "
                     "repository comes from KELO_GIT_URL, then GIT_URL\n"}},
        MessageCase{"MissingBranchOnGitHub",
                    [](Arrange& s) {
                      Erase(s, {kGenericIdentity});
                      s.env["GITHUB_ACTIONS"] = "true";
                      s.env["GITHUB_REPOSITORY"] = "acme/widgets";
                      s.env["GITHUB_SHA"] = "4f1c0ffee";
                    },
                    2,
                    {"Invalid pipeline info: branch is required\nHint: on GitHubActions the branch "
                     "comes from GITHUB_REF_NAME (the first that is set and not empty); set it "
                     "for this step\n"},
                    {"invalid pipeline info: branch"}},
        // A wrong key: the gateway itself answers 401, on each of the three attempts.
        MessageCase{"WrongApiKey",
                    [](Arrange& s) { s.env["KELO_API_KEY"] = "not-the-key"; },
                    8,
                    {"Stage handshake failed: pipeline handshake request failed: returned error "
                     "401: {\"data\":null,\"errors\":[{\"message\":\"unauthorized\"}]}\n"
                     "Hint: the gateway at http://127.0.0.1:",
                     "/api/cicd-integration-service refused the API key (status 401): check that "
                     "KELO_API_KEY holds this gateway's key; on Azure DevOps a secret variable "
                     "reaches a script only when mapped under env:"},
                    {"not-the-key"}},
        MessageCase{"HostUrlAtAWebPage",
                    [](Arrange& s) {
                      s.gw.Script(json::array(
                          {{{"op", "handshake"},
                            {"action", "status"},
                            {"status", 404},
                            {"contentType", "text/html; charset=utf-8"},
                            {"body",
                             "<!DOCTYPE html>\n<html>\n  <head><title>Acme   Portal</title>"
                             "</head>\n<body>" +
                                 std::string(600, 'x') + "</body></html>"}}}));
                    },
                    8,
                    {"Stage handshake failed: pipeline handshake request failed: returned error "
                     "404: {\"data\":null,\"errors\":[{\"message\":\"\\u003c!DOCTYPE html",
                     "/api/cicd-integration-service answered status 404 with text/html; "
                     "charset=utf-8, not the gateway's JSON: \"<!DOCTYPE html> <html> <head>"
                     "<title>Acme Portal</title></head> <body>xxx",
                     "xxx...\"; check that KELO_HOST_URL is the gateway's base URL (scheme, host "
                     "and port)\n"}},
        MessageCase{"SelfSignedCertificate",
                    nullptr,
                    8,
                    {"Stage handshake failed: pipeline handshake request failed: Post "
                     "\"https://127.0.0.1:",
                     "SSL certificate problem: ", "Hint: the certificate of https://127.0.0.1:",
                     " is not trusted on this machine: set SSL_CERT_FILE to a PEM file (or "
                     "SSL_CERT_DIR to a directory) holding the CA certificate that signed it\n"},
                    {},
                    false,
                    true},
        // The refusal first; the input without its empty fields (the whole of it in debug mode).
        MessageCase{"Refusal",
                    [](Arrange& s) {
                      s.gw.Script(json::array({{{"op", "handshake"},
                                                {"action", "refuse"},
                                                {"message", "repository is not onboarded"}}}));
                    },
                    8,
                    {"handshake unsuccessful: repository is not onboarded.\ninput was:\n{\n"
                     "  \"cicdType\": \"Generic\",\n  \"repoId\": \"https://git.example.com/shop/"
                     "demo.git\",\n  \"gitUrl\": \"https://git.example.com/shop/demo.git\"\n}\n",
                     "Stage handshake failed: repository is not onboarded\n"},
                    {"jobInfo", "Hint:"}},
        // OpenSSL reads the plain-http answer as a broken TLS record.
        MessageCase{
            "HttpsAgainstAPlainHttpPort",
            [](Arrange& s) { s.env["KELO_HOST_URL"] = "https://" + s.gw.BaseUrl().substr(7); },
            8,
            {"Hint: the gateway at https://127.0.0.1:",
             " answered in plain http: use http:// for a gateway on this machine, or "
             "check the port\n"},
            {"Hint: the certificate"}},
        MessageCase{"WarmUpFailure",
                    [](Arrange& s) { s.repo.FailWarmUp(); },
                    0,
                    {"gradle command failed: exit status 5 (in the warm-up run, ./gradlew help, "
                     "before the build files)\n"},
                    {},
                    true},
        MessageCase{"MissingWrapper",
                    [](Arrange& s) {
                      std::filesystem::remove(s.repo.root() + "/gradlew");
                      s.repo.AddBuildFile("app/build.gradle");
                    },
                    0,
                    {": fork/exec ./gradlew: no such file or directory\n",
                     ": the agent runs the repository's own Gradle wrapper (./gradlew with "
                     "gradle/wrapper/); commit the wrapper (`gradle wrapper` writes it), or run "
                     "the agent in the directory that holds it (said once for the 3 Gradle runs "
                     "it applies to)\n"},
                    {},
                    true},
        MessageCase{"WrapperNotExecutable",
                    [](Arrange& s) { ::chmod((s.repo.root() + "/gradlew").c_str(), 0644); },
                    0,
                    {": fork/exec ./gradlew: permission denied\n",
                     "/gradlew is not executable: run `chmod +x gradlew` before the agent in this "
                     "job, and `git update-index --chmod=+x gradlew` (then commit) to fix it in "
                     "the repository (said once for the 2 Gradle runs it applies to)\n"},
                    {},
                    true},
        MessageCase{"HostUrlWithAPath",
                    [](Arrange& s) { s.env["KELO_HOST_URL"] = s.gw.BaseUrl() + "/graphql"; },
                    0,
                    {"Warning: KELO_HOST_URL already has a path (/graphql); the agent adds its "
                     "endpoint path itself, so requests go to http://127.0.0.1:",
                     "/graphql/api/cicd-integration-service; set KELO_HOST_URL to the gateway's "
                     "base URL (scheme, host and port)\n"},
                    {},
                    true},
        MessageCase{"SettingWithAValueItDoesNotTake",
                    [](Arrange& s) { s.env["KELO_DISABLE_SSL_VALIDATION"] = "true"; },
                    0,
                    {"Warning: KELO_DISABLE_SSL_VALIDATION=\"true\" is not \"1\": certificate "
                     "validation stays on\n"},
                    {},
                    true},
        MessageCase{"NameCloseToASetting",
                    [](Arrange& s) {
                      s.env["KELO_DEBUG"] = "1";
                      s.env["KELO_APIKEY"] = "";
                    },
                    0,
                    {"Warning: KELO_DEBUG is not a setting of kelo-ci-sbom and is ignored; did you "
                     "mean KELO_CI_SBOM_DEBUG?\n",
                     "Warning: KELO_APIKEY is not a setting of kelo-ci-sbom and is ignored; did "
                     "you mean KELO_API_KEY?\n"},
                    {},
                    true},
        MessageCase{"HelpWithAnExtraArgument",
                    [](Arrange& s) {
                      s.args = {"--help", "extra"};
                    },
                    2,
                    {},
                    {},
                    false,
                    false,
                    {"kelo-ci-sbom: unexpected argument: extra\n"}},
        // KELO_FAIL_ON_GRAPH_ERRORS: the upload still takes place; the exit code follows.
        MessageCase{
            "FailOnGraphErrorsWithAFailedFile",
            [](Arrange& s) {
              s.env["KELO_FAIL_ON_GRAPH_ERRORS"] = "true";
              s.repo.AddBuildFile("app/build.gradle");
              s.repo.FailIn("app");
            },
            6,
            {"Failed: 1\n1 of 2 build files failed: with KELO_FAIL_ON_GRAPH_ERRORS=true the "
             "step fails with exit code 6 after the upload\n",
             "Successfully sent pipeline payload to KELO Gateway.\n",
             "Stage main failed: exiting with code 6 (ExitDepGraphError)\n"},
            {},
            true},
        MessageCase{"FailOnGraphErrorsWithoutABuildFile",
                    [](Arrange& s) {
                      s.env["KELO_FAIL_ON_GRAPH_ERRORS"] = "true";
                      std::filesystem::remove(s.repo.root() + "/build.gradle");
                    },
                    6,
                    {"No build.gradle files found in the repository\n\n--- Summary ---\nTotal "
                     "files processed: 0\nSuccessful: 0\nFailed: 0\nNo build file was processed: "
                     "with KELO_FAIL_ON_GRAPH_ERRORS=true the step fails with exit code 6 after "
                     "the upload\n",
                     "Stage main failed: exiting with code 6 (ExitDepGraphError)\n"},
                    {},
                    true},
        MessageCase{"FailOnGraphErrorsAllGood",
                    [](Arrange& s) {
                      s.env["KELO_FAIL_ON_GRAPH_ERRORS"] = "true";
                      s.repo.AddBuildFile("app/build.gradle");
                    },
                    0,
                    {"Failed: 0\n", "Successfully sent pipeline payload to KELO Gateway.\n"},
                    {"exit code 6", "Stage main failed"},
                    true},
        // Without the setting a failed file leaves the exit code alone and says how to change it.
        MessageCase{"FailedFileWithoutTheSetting",
                    [](Arrange& s) {
                      s.repo.AddBuildFile("app/build.gradle");
                      s.repo.FailIn("app");
                    },
                    0,
                    {"1 of 2 build files failed: the step does not fail for that unless "
                     "KELO_FAIL_ON_GRAPH_ERRORS=true\n"},
                    {},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::testing
