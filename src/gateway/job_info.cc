#include "gateway/job_info.h"

namespace kelo {
namespace {

constexpr bool S = false;
constexpr bool N = true;

}  // namespace

const std::vector<JobInfoRecord>& jobInfoRecords() {
  static const std::vector<JobInfoRecord> records = {
      {"azureDevOpsJobInfo",
       {{"taskTriggeredAt", S},
        {"buildId", S},
        {"buildNumber", S},
        {"buildRepositoryId", S},
        {"buildRepositoryName", S},
        {"buildRepositoryUri", S},
        {"buildRepositoryProvider", S},
        {"buildReason", S},
        {"buildRequestedBy", S},
        {"collectionUri", S},
        {"teamProjectId", S},
        {"pullRequestId", S},
        {"pullRequestNumber", S},
        {"pullRequestSourceRepositoryUri", S}}},
      {"gitLabCICDJobInfo",
       {{"jobStartedAt", S},
        {"jobId", S},
        {"jobUrl", S},
        {"mergeRequestId", S},
        {"mergeRequestIid", S},
        {"projectId", S},
        {"projectUrl", S},
        {"mergeRequestProjectUrl", S},
        {"pipelineId", S},
        {"pipelineIid", S},
        {"gitLabUserId", S},
        {"gitLabUserEmail", S},
        {"gitLabUserLogin", S},
        {"gitLabUserName", S}}},
      {"gitLabWebhooksJobInfo",
       {{"triggeredAt", S},
        {"eventType", S},
        {"projectId", N},
        {"projectName", S},
        {"projectPathWithNamespace", S},
        {"projectWebUrl", S},
        {"projectGitSshUrl", S},
        {"projectGitHttpUrl", S},
        {"mergeRequestId", N},
        {"mergeRequestIid", N},
        {"mergeRequestUrl", S},
        {"pipelineId", N},
        {"pipelineSha", S},
        {"commitStatusId", N},
        {"userId", N},
        {"userName", S},
        {"userUsername", S},
        {"userEmail", S}}},
      {"gitHubActionsJobInfo",
       {{"jobStartedAt", S},
        {"serverUrl", S},
        {"eventName", S},
        {"runId", S},
        {"actor", S},
        {"triggeringActor", S},
        {"ref", S}}},
      {"gitHubAppJobInfo",
       {{"appId", S},
        {"keloAppId", S},
        {"installationId", N},
        {"checkId", N},
        {"checkTriggeredAt", S},
        {"checkTriggeredBy", S},
        {"checkTriggeredByEmail", S},
        {"checkTriggeredReason", S},
        {"pullRequestId", N},
        {"pullRequestNumber", N},
        {"repositoryUrl", S},
        {"repositoryOwnerId", N},
        {"repositoryOwnerLogin", S}}},
      {"jenkinsJobInfo",
       {{"buildStartedAt", S},
        {"buildNumber", S},
        {"buildUrl", S},
        {"jobName", S},
        {"buildUser", S},
        {"buildUserId", S},
        {"buildUserEmail", S}}},
      {"bitbucketPipelinesJobInfo",
       {{"stepTriggeredAt", S},
        {"workspace", S},
        {"projectUuid", S},
        {"repoUuid", S},
        {"repoFullName", S},
        {"repoSlug", S},
        {"repoOwner", S},
        {"repoOwnerUuid", S},
        {"gitHttpOrigin", S},
        {"gitSshOrigin", S},
        {"branch", S},
        {"commit", S},
        {"prDestinationBranch", S},
        {"buildTag", S},
        {"prId", S},
        {"buildNumber", S},
        {"stepUuid", S},
        {"stepRunNumber", S},
        {"stepTriggererUuid", S}}},
      {"bitbucketAppJobInfo",
       {{"appKey", S},
        {"clientKey", S},
        {"reportExternalId", S},
        {"reportUuid", S},
        {"commitBuildStatusKey", S},
        {"triggeredAt", S},
        {"workspaceUuid", S},
        {"workspaceName", S},
        {"workspaceSlug", S},
        {"projectUuid", S},
        {"projectName", S},
        {"repoUuid", S},
        {"repoName", S},
        {"repoFullName", S},
        {"repoHtmlHref", S},
        {"repoOwnerUuid", S},
        {"repoOwnerUsername", S},
        {"repoOwnerDisplayName", S},
        {"actorUuid", S},
        {"actorDisplayName", S},
        {"actorNickname", S},
        {"prId", N},
        {"webhookEventKey", S},
        {"webhookEventTime", S},
        {"webhookHookUuid", S},
        {"webhookRequestUuid", S}}},
      {"buildPiperJobInfo",
       {{"taskId", S},
        {"taskStartedAt", S},
        {"taskUser", S},
        {"taskUserEmail", S},
        {"dnsUrl", S},
        {"gitProviderCode", S},
        {"gitProviderName", S}}},
      {"genericJobInfo",
       {{"jobId", S}, {"jobStartedAt", S}, {"jobUser", S}, {"jobUserEmail", S}, {"jobUrl", S}}},
  };
  return records;
}

void writeJobInfo(JsonWriter& w) {
  w.BeginObject();
  for (const auto& record : jobInfoRecords()) {
    w.Key(record.key).BeginObject();
    for (const auto& field : record.fields) {
      w.Key(field.key);
      if (field.number) {
        w.Number(0);
      } else {
        w.String("");
      }
    }
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace kelo
