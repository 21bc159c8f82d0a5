// The agent as a child process against the development gateway.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

JobEnv GitHubEnv(const DevGateway& gw) {
  return GitHubJob(gw, {{"GITHUB_REPOSITORY", "acme/widgets"}, {"GITHUB_SHA", "4f1c0ffee"}});
}

TEST(HandshakeE2E, RefusalEndsWithEightAfterTheMachineReport) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  gw.Script(json::array(
      {{{"op", "handshake"}, {"action", "refuse"}, {"message", "repository is not onboarded"}}}));
  TempDir dir;
  const AgentResult r = RunAgent(dir.path(), GitHubEnv(gw));
  EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("handshake unsuccessful: repository is not onboarded.\n"
                               "input was:\n{\n  \"cicdType\": \"GitHubActions\",\n"));
  EXPECT_THAT(r.out, HasSubstr("Stage handshake failed: repository is not onboarded\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr(gw.token())));

  // In order: the machine report, one handshake (a refusal is final), the run report.
  const auto requests = gw.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["op"], "telemetry");
  EXPECT_EQ(requests[1]["op"], "handshake");
  EXPECT_EQ(requests[2]["op"], "telemetry");
  for (const auto& req : requests) EXPECT_EQ(req["path"], "/api/cicd-integration-service");

  const auto machine =
      json::parse(requests[0]["operation"]["variables"]["input"]["message"].get<std::string>());
  EXPECT_EQ(machine["source"], "kelo-ci-sbom");
  EXPECT_GE(machine["machine"]["num-cpu"].get<int>(), 1);

  const auto run =
      json::parse(requests[2]["operation"]["variables"]["input"]["message"].get<std::string>());
  EXPECT_EQ(run["stages"]["handshake"]["message"], "error: repository is not onboarded");
  EXPECT_THAT(run["stages"]["main"]["message"].get<std::string>(),
              HasSubstr("error: exiting with code 8"));
  EXPECT_EQ(run["dep-graph-summary"],
            json::parse(R"({"total-files":0,"successful":0,"failed":0,"collected-for-upload":0,)"
                        R"("num-threads":0})"));
}

TEST(HandshakeE2E, GitHubPushJobIsIdentifiedAndAccepted) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  TempDir dir;
  const AgentResult r = RunAgent(dir.path(), GitHubEnv(gw));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Detected CI/CD Environment: GitHubActions\n"));
  EXPECT_THAT(r.out, HasSubstr("No build.gradle files found in the repository\n"));
  const auto requests = gw.Requests();
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(requests[1]["op"], "handshake");
  const json input = requests[1]["operation"]["variables"]["input"];
  EXPECT_EQ(input["cicdType"], "GitHubActions");
  EXPECT_EQ(input["sourceControlType"], "Github");
  EXPECT_EQ(input["repoId"], "acme/widgets");
  EXPECT_EQ(input["gitUrl"], "https://github.com/acme/widgets.git");
  // The upload carries the gateway's repository id and the job's branch and commit.
  const json operations = json::parse(requests[2]["multipart"][0]["text"].get<std::string>());
  const json details = operations["variables"]["input"]["details"];
  EXPECT_EQ(details["repoId"], "resolved/acme/widgets");
  EXPECT_EQ(details["branch"], "main");
  EXPECT_EQ(details["sha"], "4f1c0ffee");
  const auto run =
      json::parse(requests.back()["operation"]["variables"]["input"]["message"].get<std::string>());
  EXPECT_EQ(run["stages"]["handshake"]["message"], "success");
  EXPECT_EQ(run["stages"]["main"]["message"], "success");
}

// The identity the gateway sees: credentials are dropped from the authority, and nothing else.
TEST(HandshakeE2E, GitUrlLosesItsCredentialsAndNothingElse) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  const std::pair<const char*, const char*> cases[] = {
      {"https://deploy:p@ss@git.example.com/team/repo.git",
       "https://git.example.com/team/repo.git"},
      {"https://git.example.com/team/repo@v2.git", "https://git.example.com/team/repo@v2.git"},
  };
  for (const auto& [url, sent] : cases) {
    DevGateway gw;
    TempDir dir;
    const AgentResult r = RunAgent(dir.path(), GenericJob(gw, {{"KELO_GIT_URL", url}}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto requests = gw.Requests();
    ASSERT_GE(requests.size(), 2u) << url;
    ASSERT_EQ(requests[1]["op"], "handshake");
    const json input = requests[1]["operation"]["variables"]["input"];
    EXPECT_EQ(input["gitUrl"], sent) << url;
    EXPECT_EQ(input["repoId"], sent) << url;
  }
}

}  // namespace
}  // namespace kelo::testing
