// The gateway client against the development gateway: a real GraphQL server on 127.0.0.1.

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/logger.h"
#include "base/strings.h"
#include "config/process_values.h"
#include "gateway/handshake.h"
#include "gateway/http_client.h"
#include "gateway/retry.h"
#include "gateway/upload.h"
#include "record/run_state.h"
#include "support/dev_gateway.h"
#include "support/test_support.h"
#include "telemetry/telemetry.h"

namespace kelo {
namespace {

using nlohmann::json;
using testing::DevGateway;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The empty job-info object every handshake carries.
constexpr const char* kJobInfo =
    R"({"azureDevOpsJobInfo":{"taskTriggeredAt":"","buildId":"","buildNumber":"","buildRepository)"
    R"(Id":"","buildRepositoryName":"","buildRepositoryUri":"","buildRepositoryProvider":"","buil)"
    R"(dReason":"","buildRequestedBy":"","collectionUri":"","teamProjectId":"","pullRequestId":"")"
    R"(,"pullRequestNumber":"","pullRequestSourceRepositoryUri":""},"gitLabCICDJobInfo":{"jobStar)"
    R"(tedAt":"","jobId":"","jobUrl":"","mergeRequestId":"","mergeRequestIid":"","projectId":"",")"
    R"(projectUrl":"","mergeRequestProjectUrl":"","pipelineId":"","pipelineIid":"","gitLabUserId")"
    R"(:"","gitLabUserEmail":"","gitLabUserLogin":"","gitLabUserName":""},"gitLabWebhooksJobInfo")"
    R"(:{"triggeredAt":"","eventType":"","projectId":0,"projectName":"","projectPathWithNamespace)"
    R"(":"","projectWebUrl":"","projectGitSshUrl":"","projectGitHttpUrl":"","mergeRequestId":0,"m)"
    R"(ergeRequestIid":0,"mergeRequestUrl":"","pipelineId":0,"pipelineSha":"","commitStatusId":0,)"
    R"("userId":0,"userName":"","userUsername":"","userEmail":""},"gitHubActionsJobInfo":{"jobSta)"
    R"(rtedAt":"","serverUrl":"","eventName":"","runId":"","actor":"","triggeringActor":"","ref":)"
    R"(""},"gitHubAppJobInfo":{"appId":"","keloAppId":"","installationId":0,"checkId":0,"checkTri)"
    R"(ggeredAt":"","checkTriggeredBy":"","checkTriggeredByEmail":"","checkTriggeredReason":"","p)"
    R"(ullRequestId":0,"pullRequestNumber":0,"repositoryUrl":"","repositoryOwnerId":0,"repository)"
    R"(OwnerLogin":""},"jenkinsJobInfo":{"buildStartedAt":"","buildNumber":"","buildUrl":"","jobN)"
    R"(ame":"","buildUser":"","buildUserId":"","buildUserEmail":""},"bitbucketPipelinesJobInfo":{)"
    R"("stepTriggeredAt":"","workspace":"","projectUuid":"","repoUuid":"","repoFullName":"","repo)"
    R"(Slug":"","repoOwner":"","repoOwnerUuid":"","gitHttpOrigin":"","gitSshOrigin":"","branch":")"
    R"(","commit":"","prDestinationBranch":"","buildTag":"","prId":"","buildNumber":"","stepUuid")"
    R"(:"","stepRunNumber":"","stepTriggererUuid":""},"bitbucketAppJobInfo":{"appKey":"","clientK)"
    R"(ey":"","reportExternalId":"","reportUuid":"","commitBuildStatusKey":"","triggeredAt":"","w)"
    R"(orkspaceUuid":"","workspaceName":"","workspaceSlug":"","projectUuid":"","projectName":"",")"
    R"(repoUuid":"","repoName":"","repoFullName":"","repoHtmlHref":"","repoOwnerUuid":"","repoOwn)"
    R"(erUsername":"","repoOwnerDisplayName":"","actorUuid":"","actorDisplayName":"","actorNickna)"
    R"(me":"","prId":0,"webhookEventKey":"","webhookEventTime":"","webhookHookUuid":"","webhookRe)"
    R"(questUuid":""},"buildPiperJobInfo":{"taskId":"","taskStartedAt":"","taskUser":"","taskUser)"
    R"(Email":"","dnsUrl":"","gitProviderCode":"","gitProviderName":""},"genericJobInfo":{"jobId")"
    R"(:"","jobStartedAt":"","jobUser":"","jobUserEmail":"","jobUrl":""}})";

// Retry waits end at once (the context is still honoured), so a table of failures stays fast.
Status NoWait(CallContext* ctx, std::chrono::nanoseconds) {
  if (ctx != nullptr) {
    if (auto err = ctx->Err()) return Fail(*err);
  }
  return {};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small real gzip-compressed tar with one graph document.
void WriteArchive(const std::string& path) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  const std::string doc = R"({"directed":true,"nodes":[{"id":"app"}],"links":[]})";
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "app/kelo-dep-graph.json");
  archive_entry_set_size(e, static_cast<la_int64_t>(doc.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_write_header(a, e);
  archive_write_data(a, doc.data(), doc.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

class GatewayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
    gateway_ = std::make_unique<DevGateway>();
    env_.Unset("KELO_DISABLE_SSL_VALIDATION");
    info_ = {gateway_->GraphqlUrl(), gateway_->token()};
    pipeline_.CicdType = "GitHubActions";
    pipeline_.RepoID = "acme/widgets";
    pipeline_.GitURL = "https://github.com/acme/widgets.git";
    pipeline_.Branch = "feature/x";
    pipeline_.Hash = "4f1c0ffee";
    archive_ = dir_.Join("out/payload.tar.gz");
    dir_.MakeDir("out");
    WriteArchive(archive_);
  }

  testing::TempDir dir_;
  testing::ScopedChdir chdir_{dir_.path()};  // no stray .env file is read
  testing::ScopedEnv env_;
  std::unique_ptr<DevGateway> gateway_;
  KeloGatewayInfo info_;
  PipelineInfo pipeline_;
  std::string archive_;
};

std::vector<std::pair<std::string, std::string>> Sorted(
    std::vector<std::pair<std::string, std::string>> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(GatewayServerTest, EveryRequestCarriesExactlyTheseHeaders) {
  // Straight to the gateway (the job's proxy is the transport's tests' matter), with a proxy for
  // every other scheme, which must not apply.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    env_.Unset(name);
  }
  env_.Set("ftp_proxy", "http://127.0.0.1:1").Set("HTTPS_PROXY", "http://127.0.0.1:1");
  env_.Unset("no_proxy").Unset("NO_PROXY");
  ASSERT_TRUE(backendHandshake(&info_, &pipeline_).has_value());
  ASSERT_TRUE(sendKeloTelemetry(&info_, "{}").has_value());
  ASSERT_TRUE(sendPayloadToKeloGateway(&info_, &pipeline_, archive_).has_value());

  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    const std::string body = DevGateway::Body(r);
    const std::string content_type =
        r["op"] == "upload" ? DevGateway::Headers(r)[0].second : "application/json";
    std::vector<std::pair<std::string, std::string>> want = {
        {"Accept", "application/json"},
        {"Authorization", "test-token"},
        {"Content-Length", std::to_string(body.size())},
        {"Content-Type", r["op"] == "upload" ? std::string() : content_type},
        {"Host", "127.0.0.1:" + std::to_string(gateway_->port())},
        {"Kelo-Correlation-Id", correlationID()},
        {"User-Agent", "kelo-ci-sbom/" + testing::AgentVersion()},
        {"X-Apollo-Operation-Name", "pipelineHandshake"},
    };
    auto got = Sorted(DevGateway::Headers(r));
    if (r["op"] == "upload") {
      // The boundary is random; its form is checked below.
      for (auto& [name, value] : got) {
        if (name == "Content-Type") {
          EXPECT_THAT(value, StartsWith("multipart/form-data; boundary="));
          value.clear();
        }
      }
    }
    EXPECT_EQ(got, Sorted(want)) << r["op"];
    EXPECT_EQ(r["path"], "/graphql");
    EXPECT_EQ(r["httpVersion"], "1.1");
  }
  EXPECT_EQ(correlationID().size(), 36u);
}

TEST_F(GatewayServerTest, HeadersOfTheCallerAreReplaced) {
  auto client = newHTTPClient("test-token", true);
  HttpRequest req;
  req.url = gateway_->GraphqlUrl();
  req.headers = {{"authorization", "Bearer stale"},
                 {"ACCEPT", "text/html"},
                 {"Content-Type", "application/json"}};
  const std::string body = R"({"query":"{__typename}"})";
  req.body = body;
  auto resp = client->Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, R"({"data":{"__typename":"Query"}})"
                        "\n");
  const auto headers = DevGateway::Headers(gateway_->Requests().at(0));
  EXPECT_EQ(std::count_if(headers.begin(), headers.end(),
                          [](auto& h) { return EqualFoldAscii(h.first, "authorization"); }),
            1);
  EXPECT_THAT(headers, ::testing::Contains(
                           std::pair<std::string, std::string>("Authorization", "test-token")));
  EXPECT_THAT(headers, ::testing::Contains(
                           std::pair<std::string, std::string>("Accept", "application/json")));
}

TEST_F(GatewayServerTest, HandshakeBodyIsExactAndTheAnswerResolvesTheRepository) {
  gateway_->Script(json::array(
      {{{"op", "handshake"},
        {"action", "normal"},
        {"resolvedRepoInfo", {{"repoId", "gw-42"}, {"sourceControlType", "Github"}}}}}));
  auto resolved = backendHandshake(&info_, &pipeline_);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message() << gateway_->Output();
  EXPECT_EQ(resolved->RepoId, "gw-42");
  EXPECT_EQ(resolved->SourceControlType, "Github");

  pipeline_.SourceControlType = "Github";
  ASSERT_TRUE(backendHandshake(&info_, &pipeline_).has_value());

  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string query =
      R"("\nquery pipelineHandshake ($input: PipelineHandshakeRequestInput!) {\n\tpipelineHandshake(input: $input) {\n\t\tsuccess\n\t\tnotResolvedMessage\n\t\tresolvedRepoInfo {\n\t\t\tsourceControlType\n\t\t\trepoId\n\t\t}\n\t}\n}\n")";
  EXPECT_EQ(
      DevGateway::Body(requests[0]),
      R"({"query":)" + query +
          R"(,"variables":{"input":{"cicdType":"GitHubActions","repoId":"acme/widgets","gitUrl":"https://github.com/acme/widgets.git","jobInfo":)" +
          kJobInfo + R"(}},"operationName":"pipelineHandshake"})");
  EXPECT_EQ(
      DevGateway::Body(requests[1]),
      R"({"query":)" + query +
          R"(,"variables":{"input":{"cicdType":"GitHubActions","sourceControlType":"Github","repoId":"acme/widgets","gitUrl":"https://github.com/acme/widgets.git","jobInfo":)" +
          kJobInfo + R"(}},"operationName":"pipelineHandshake"})");
}

TEST_F(GatewayServerTest, SuccessWithoutResolvedRepoGivesEmptyValues) {
  gateway_->Script(json::array({{{"op", "handshake"},
                                 {"action", "status"},
                                 {"body", R"({"data":{"pipelineHandshake":{"success":true}}})"}}}));
  auto resolved = backendHandshake(&info_, &pipeline_);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->RepoId, "");
  EXPECT_EQ(resolved->SourceControlType, "");
}

TEST_F(GatewayServerTest, TelemetryBodyIsExact) {
  const std::string report = R"({"source":"kelo-ci-sbom","x":"\u003c"} & <raw>)";
  ASSERT_TRUE(sendKeloTelemetry(&info_, report).has_value());
  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      DevGateway::Body(requests[0]),
      R"({"query":"\nmutation sendTelemetry ($input: PipelineScanTelemetryInput!) {\n\tsendTelemetry(input: $input)\n}\n",)"
      R"("variables":{"input":{"scanId":"","message":"{\"source\":\"kelo-ci-sbom\",\"x\":\"\\u003c\"} \u0026 \u003craw\u003e","level":"info"}},)"
      R"("operationName":"sendTelemetry"})");
  EXPECT_EQ(requests[0]["operation"]["variables"]["input"]["message"], report);
}

TEST_F(GatewayServerTest, UploadIsAcceptedWithExactFraming) {
  pipeline_.SourceControlType = "Github";
  ASSERT_TRUE(sendPayloadToKeloGateway(&info_, &pipeline_, archive_).has_value())
      << gateway_->Output();
  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  ASSERT_EQ(r["op"], "upload");
  const std::string archive_bytes = ReadAll(archive_);

  // The server decoded the file from the body: same bytes, with the base name only.
  ASSERT_EQ(r["files"].size(), 1u);
  EXPECT_EQ(r["files"][0]["filename"], "payload.tar.gz");
  EXPECT_EQ(r["files"][0]["mimetype"], "application/octet-stream");
  EXPECT_EQ(ReadAll(r["files"][0]["savedAs"].get<std::string>()), archive_bytes);
  EXPECT_EQ(r["files"][0]["sha256"].get<std::string>().size(), 64u);

  std::string content_type;
  for (const auto& [name, value] : DevGateway::Headers(r)) {
    if (name == "Content-Type") content_type = value;
  }
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string operations =
      R"({"query":"\n            mutation ($input: PipelineUploadRequestInput!) {\n                uploadPipelinePayload(input: $input) {\n                    success\n                }\n            }\n        ",)"
      R"("variables":{"input":{"details":{"fileType":"GradleDepGraph","repoId":"acme/widgets","branch":"feature/x","sha":"4f1c0ffee","gitUrl":"https://github.com/acme/widgets.git","cicdType":"GitHubActions","sourceControlType":"Github"},"upload":null}}})";
  const std::string want = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" +
                           operations + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n"
                           "{\"0\": [\"variables.input.upload\"]}\r\n--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"0\"; "
                           "filename=\"payload.tar.gz\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           archive_bytes + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(DevGateway::Body(r), want);
}

TEST_F(GatewayServerTest, UploadRetriesSendTheSameBytesWithAClientPerAttempt) {
  info_.VerifyTls = false;
  ScopedRetryWaitForTest wait(NoWait);
  gateway_->Script(json::array(
      {{{"op", "upload"}, {"action", "status"}, {"status", 503}, {"body", " busy\n"}}}));
  testing::ScopedProcessLog log;
  Status s = sendPayloadToKeloGateway(&info_, &pipeline_, archive_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "gateway returned status 503: busy");
  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(DevGateway::Body(requests[1]), DevGateway::Body(requests[0]));
  EXPECT_EQ(DevGateway::Body(requests[2]), DevGateway::Body(requests[0]));
  // Each retry says itself in one line, before its wait.
  const std::string warning_re =
      "WARNING: SSL certificate validation is disabled \\(KELO_DISABLE_SSL_VALIDATION=1\\)\n";
  EXPECT_THAT(log.text(), ::testing::MatchesRegex(
                              warning_re +
                              "Retrying the upload \\(attempt 2 of 3\\) in 1\\.[0-9] s: gateway "
                              "returned status 503: busy\n" +
                              warning_re +
                              "Retrying the upload \\(attempt 3 of 3\\) in 2\\.[0-9] s: gateway "
                              "returned status 503: busy\n" +
                              warning_re));
}

// A client without certificate checks says so, each time one is made.
TEST_F(GatewayServerTest, AClientWithoutCertificateChecksSaysSo) {
  for (const bool verify : {true, false}) {
    testing::ScopedProcessLog log;
    (void)newHTTPClient("t", verify);
    EXPECT_EQ(log.text(), verify ? ""
                                 : "WARNING: SSL certificate validation is disabled "
                                   "(KELO_DISABLE_SSL_VALIDATION=1)\n");
  }
}

// The refusal's log line shows the input without its empty fields; debug mode shows all of it,
// the empty job details included.
TEST_F(GatewayServerTest, RefusalIsFinalAndLogsThePrettyInput) {
  gateway_->Script(json::array({{{"op", "handshake"}, {"action", "refuse"}, {"message", ""}}}));
  {
    testing::ScopedProcessLog log;
    auto r = backendHandshake(&info_, &pipeline_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "handshake failed");
    EXPECT_TRUE(r.error().non_retry());
    EXPECT_EQ(gateway_->Requests().size(), 1u);
    EXPECT_EQ(log.text(),
              "handshake unsuccessful: handshake failed.\ninput was:\n{\n"
              "  \"cicdType\": \"GitHubActions\",\n"
              "  \"repoId\": \"acme/widgets\",\n"
              "  \"gitUrl\": \"https://github.com/acme/widgets.git\"\n}\n");
  }
  setDebugEnabled(true);
  testing::ScopedProcessLog log;
  auto r = backendHandshake(&info_, &pipeline_);
  setDebugEnabled(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(log.text(), StartsWith("handshake unsuccessful: handshake failed.\ninput was:\n{\n"
                                     "  \"cicdType\": \"GitHubActions\",\n"
                                     "  \"repoId\": \"acme/widgets\",\n"
                                     "  \"gitUrl\": \"https://github.com/acme/widgets.git\",\n"
                                     "  \"jobInfo\": {\n"
                                     "    \"azureDevOpsJobInfo\": {\n"
                                     "      \"taskTriggeredAt\": \"\",\n"));
  EXPECT_THAT(log.text(), HasSubstr("      \"webhookRequestUuid\": \"\"\n    },\n"));
  EXPECT_THAT(log.text(), ::testing::EndsWith("      \"jobUrl\": \"\"\n    }\n  }\n}\n"));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("test-token")));
}

// One row of the failure table: how the gateway answers, and what each operation makes of it.
struct FailureRow {
  const char* name;
  json rule;  // applied to every request of the operation
  int handshake_requests;
  std::string handshake_error;
  int upload_requests;
  std::string upload_error;  // empty: the upload succeeds
  int telemetry_requests;
  std::string telemetry_error;
};

TEST_F(GatewayServerTest, FailureTable) {
  ScopedRetryWaitForTest wait(NoWait);
  const std::string url = gateway_->GraphqlUrl();
  const std::string html = "<html><body>Bad Gateway & friends</body></html>";
  const std::string hs = "pipeline handshake request failed: ";
  const std::string tm = "telemetry send request failed: ";
  const std::vector<FailureRow> rows = {
      {"refusal",
       {{"action", "refuse"}, {"message", "repository is not onboarded"}},
       1,
       "repository is not onboarded",
       1,
       "upload was not successful",
       1,
       "telemetry send request failed"},
      {"data null",
       {{"action", "status"}, {"body", R"({"data":null})"}},
       1,
       "handshake failed",
       1,
       "upload was not successful",
       1,
       "telemetry send request failed"},
      {"200 with errors",
       {{"action", "graphqlError"}, {"message", "no <such> repo"}},
       3,
       hs + "input:3: pipelineHandshake no <such> repo\n",
       1,
       "upload was not successful",
       3,
       tm + "input:3: sendTelemetry no <such> repo\n"},
      {"201 with data",
       {{"action", "status"},
        {"status", 201},
        {"body",
         R"({"data":{"pipelineHandshake":{"success":true},"uploadPipelinePayload":{"success":true},"sendTelemetry":true}})"}},
       3,
       hs +
           R"(returned error 201: {"data":{"pipelineHandshake":{"success":true},"sendTelemetry":true,"uploadPipelinePayload":{"success":true}}})",
       1,
       "",
       3,
       tm +
           R"(returned error 201: {"data":{"pipelineHandshake":{"success":true},"sendTelemetry":true,"uploadPipelinePayload":{"success":true}}})"},
      {"204",
       {{"action", "status"}, {"status", 204}, {"body", ""}, {"contentType", nullptr}},
       3,
       hs + R"(returned error 204: {"data":null,"errors":[{"message":""}]})",
       3,
       "unmarshal response: ",
       3,
       tm + R"(returned error 204: {"data":null,"errors":[{"message":""}]})"},
      {"413",
       {{"action", "status"},
        {"status", 413},
        {"body", "  request entity too large\n"},
        {"contentType", "text/plain"}},
       3,
       hs +
           R"(returned error 413: {"data":null,"errors":[{"message":"  request entity too large\n"}]})",
       1,
       "gateway returned status 413: request entity too large",
       3,
       tm +
           R"(returned error 413: {"data":null,"errors":[{"message":"  request entity too large\n"}]})"},
      {"500 json",
       {{"action", "status"}, {"status", 500}, {"body", R"({"error":"db down"})"}},
       3,
       hs + R"(returned error 500: {"data":null})",
       3,
       R"(gateway returned status 500: {"error":"db down"})",
       3,
       tm + R"(returned error 500: {"data":null})"},
      {"502 html",
       {{"action", "status"}, {"status", 502}, {"body", html}, {"contentType", "text/html"}},
       3,
       hs +
           R"(returned error 502: {"data":null,"errors":[{"message":"\u003chtml\u003e\u003cbody\u003eBad Gateway \u0026 friends\u003c/body\u003e\u003c/html\u003e"}]})",
       3,
       "gateway returned status 502: " + html,
       3,
       tm +
           R"(returned error 502: {"data":null,"errors":[{"message":"\u003chtml\u003e\u003cbody\u003eBad Gateway \u0026 friends\u003c/body\u003e\u003c/html\u003e"}]})"},
      {"empty 200", {{"action", "status"}, {"body", ""}}, 3, hs, 3, "unmarshal response: ", 3, tm},
      {"hang-up",
       {{"action", "hangup"}},
       3,
       hs + "Post \"" + url + "\": ",
       3,
       "request to gateway failed: Post \"" + url + "\": ",
       3,
       tm + "Post \"" + url + "\": "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto rule_for = [&](const char* op) {
      json rule = row.rule;
      rule["op"] = op;
      return json::array({rule});
    };
    // Errors that embed a parser's or transport's own text are compared by their prefix.
    auto check = [&](const Status& s, const std::string& want, size_t requests) {
      EXPECT_EQ(gateway_->Requests().size(), requests);
      if (want.empty()) {
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return;
      }
      ASSERT_FALSE(s.has_value());
      if (want.ends_with(": ")) {
        EXPECT_THAT(s.error().message(), StartsWith(want));
        EXPECT_GT(s.error().message().size(), want.size());
      } else {
        EXPECT_EQ(s.error().message(), want);
      }
    };

    gateway_->Script(rule_for("handshake"));
    {
      testing::ScopedProcessLog log;
      auto r = backendHandshake(&info_, &pipeline_);
      check(r ? Status() : Status(Fail(r.error())), row.handshake_error,
            static_cast<size_t>(row.handshake_requests));
      // Only a refusal writes the refusal line.
      EXPECT_EQ(log.text().starts_with("handshake unsuccessful: "), row.handshake_requests == 1);
    }
    gateway_->Script(rule_for("upload"));
    check(sendPayloadToKeloGateway(&info_, &pipeline_, archive_), row.upload_error,
          static_cast<size_t>(row.upload_requests));
    gateway_->Script(rule_for("telemetry"));
    check(sendKeloTelemetry(&info_, "{}"), row.telemetry_error,
          static_cast<size_t>(row.telemetry_requests));
  }
}

TEST_F(GatewayServerTest, WrongTokenIsRejectedByTheServer) {
  ScopedRetryWaitForTest wait(NoWait);
  KeloGatewayInfo wrong{info_.Host, "not-the-token"};
  const std::string denied =
      R"(returned error 401: {"data":null,"errors":[{"message":"unauthorized"}]})";

  auto hs = backendHandshake(&wrong, &pipeline_);
  ASSERT_FALSE(hs.has_value());
  EXPECT_EQ(hs.error().message(), "pipeline handshake request failed: " + denied);
  EXPECT_EQ(gateway_->Requests().size(), 3u);

  gateway_->Script(json::array());
  Status up = sendPayloadToKeloGateway(&wrong, &pipeline_, archive_);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message(),
            R"(gateway returned status 401: {"errors":[{"message":"unauthorized"}]})");
  EXPECT_TRUE(up.error().non_retry());
  EXPECT_EQ(gateway_->Requests().size(), 1u);

  gateway_->Script(json::array());
  Status tm = sendKeloTelemetry(&wrong, "{}");
  ASSERT_FALSE(tm);
  EXPECT_EQ(tm.error().message(), "telemetry send request failed: " + denied);
  EXPECT_EQ(gateway_->Requests().size(), 3u);
  for (const auto& r : gateway_->Requests()) {
    EXPECT_THAT(DevGateway::Headers(r), ::testing::Contains(std::pair<std::string, std::string>(
                                            "Authorization", "not-the-token")));
  }
}

TEST_F(GatewayServerTest, DeadlineDuringTheExchangeEndsTheOperation) {
  // Every answer comes after the deadline; the following wait ends at once.
  ScopedCallTimeoutForTest timeout(std::chrono::milliseconds(300));
  gateway_->Script(json::array({{{"op", "any"}, {"action", "normal"}, {"delayMs", 1500}}}));
  auto hs = backendHandshake(&info_, &pipeline_);
  ASSERT_FALSE(hs.has_value());
  EXPECT_EQ(hs.error().message(), "context deadline exceeded");
  Status up = sendPayloadToKeloGateway(&info_, &pipeline_, archive_);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message(), "context deadline exceeded");
  Status tm = sendKeloTelemetry(&info_, "{}");
  ASSERT_FALSE(tm);
  EXPECT_EQ(tm.error().message(), "context deadline exceeded");
  EXPECT_EQ(gateway_->Requests().size(), 3u);
}

TEST_F(GatewayServerTest, TransportErrorCarriesTheContextError) {
  // The last attempt's own error: the exchange was cut by the deadline.
  ScopedCallTimeoutForTest timeout(std::chrono::milliseconds(300));
  gateway_->Script(json::array({{{"op", "any"}, {"action", "normal"}, {"delayMs", 1500}}}));
  auto client = newHTTPClient("test-token", true);
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(10));
  HttpRequest req;
  req.url = gateway_->GraphqlUrl();
  req.body = "{}";
  req.ctx = &ctx;
  auto resp = client->Do(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(), "Post \"" + req.url + "\": context deadline exceeded");
  EXPECT_TRUE(resp.error().Is(errDeadlineExceeded()));
}

TEST_F(GatewayServerTest, LateResponseHeadersFailTheAttempt) {
  // The one slow test: the server answers 17 s after the request arrived.
  gateway_->Script(json::array({{{"op", "any"}, {"action", "normal"}, {"delayMs", 17000}}}));
  auto client = newHTTPClient("test-token", true);
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(60));
  HttpRequest req;
  req.url = gateway_->GraphqlUrl();
  const std::string body = R"({"query":"{__typename}"})";
  req.body = body;
  req.ctx = &ctx;
  req.SetHeader("Content-Type", "application/json");
  auto resp = client->Do(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            "Post \"" + req.url + "\": net/http: timeout awaiting response headers");
  EXPECT_FALSE(ctx.Done());
}

}  // namespace
}  // namespace kelo
