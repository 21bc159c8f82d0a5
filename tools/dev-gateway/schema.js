// The gateway schema: every input field of the agent's three operations is typed, so a
// request whose shape drifts is rejected the way the real gateway rejects it.

// Job-info records: [key inside jobInfo, input type, [[field, 'S' | 'N'], ...]].
export const jobInfoRecords = [
  ['azureDevOpsJobInfo', 'AzureDevOpsJobInfoInput', [['taskTriggeredAt', 'S'], ['buildId', 'S'], ['buildNumber', 'S'], ['buildRepositoryId', 'S'], ['buildRepositoryName', 'S'], ['buildRepositoryUri', 'S'], ['buildRepositoryProvider', 'S'], ['buildReason', 'S'], ['buildRequestedBy', 'S'], ['collectionUri', 'S'], ['teamProjectId', 'S'], ['pullRequestId', 'S'], ['pullRequestNumber', 'S'], ['pullRequestSourceRepositoryUri', 'S']]],
  ['gitLabCICDJobInfo', 'GitLabCICDJobInfoInput', [['jobStartedAt', 'S'], ['jobId', 'S'], ['jobUrl', 'S'], ['mergeRequestId', 'S'], ['mergeRequestIid', 'S'], ['projectId', 'S'], ['projectUrl', 'S'], ['mergeRequestProjectUrl', 'S'], ['pipelineId', 'S'], ['pipelineIid', 'S'], ['gitLabUserId', 'S'], ['gitLabUserEmail', 'S'], ['gitLabUserLogin', 'S'], ['gitLabUserName', 'S']]],
  ['gitLabWebhooksJobInfo', 'GitLabWebhooksJobInfoInput', [['triggeredAt', 'S'], ['eventType', 'S'], ['projectId', 'N'], ['projectName', 'S'], ['projectPathWithNamespace', 'S'], ['projectWebUrl', 'S'], ['projectGitSshUrl', 'S'], ['projectGitHttpUrl', 'S'], ['mergeRequestId', 'N'], ['mergeRequestIid', 'N'], ['mergeRequestUrl', 'S'], ['pipelineId', 'N'], ['pipelineSha', 'S'], ['commitStatusId', 'N'], ['userId', 'N'], ['userName', 'S'], ['userUsername', 'S'], ['userEmail', 'S']]],
  ['gitHubActionsJobInfo', 'GitHubActionsJobInfoInput', [['jobStartedAt', 'S'], ['serverUrl', 'S'], ['eventName', 'S'], ['runId', 'S'], ['actor', 'S'], ['triggeringActor', 'S'], ['ref', 'S']]],
  ['gitHubAppJobInfo', 'GitHubAppJobInfoInput', [['appId', 'S'], ['keloAppId', 'S'], ['installationId', 'N'], ['checkId', 'N'], ['checkTriggeredAt', 'S'], ['checkTriggeredBy', 'S'], ['checkTriggeredByEmail', 'S'], ['checkTriggeredReason', 'S'], ['pullRequestId', 'N'], ['pullRequestNumber', 'N'], ['repositoryUrl', 'S'], ['repositoryOwnerId', 'N'], ['repositoryOwnerLogin', 'S']]],
  ['jenkinsJobInfo', 'JenkinsJobInfoInput', [['buildStartedAt', 'S'], ['buildNumber', 'S'], ['buildUrl', 'S'], ['jobName', 'S'], ['buildUser', 'S'], ['buildUserId', 'S'], ['buildUserEmail', 'S']]],
  ['bitbucketPipelinesJobInfo', 'BitbucketPipelinesJobInfoInput', [['stepTriggeredAt', 'S'], ['workspace', 'S'], ['projectUuid', 'S'], ['repoUuid', 'S'], ['repoFullName', 'S'], ['repoSlug', 'S'], ['repoOwner', 'S'], ['repoOwnerUuid', 'S'], ['gitHttpOrigin', 'S'], ['gitSshOrigin', 'S'], ['branch', 'S'], ['commit', 'S'], ['prDestinationBranch', 'S'], ['buildTag', 'S'], ['prId', 'S'], ['buildNumber', 'S'], ['stepUuid', 'S'], ['stepRunNumber', 'S'], ['stepTriggererUuid', 'S']]],
  ['bitbucketAppJobInfo', 'BitbucketAppJobInfoInput', [['appKey', 'S'], ['clientKey', 'S'], ['reportExternalId', 'S'], ['reportUuid', 'S'], ['commitBuildStatusKey', 'S'], ['triggeredAt', 'S'], ['workspaceUuid', 'S'], ['workspaceName', 'S'], ['workspaceSlug', 'S'], ['projectUuid', 'S'], ['projectName', 'S'], ['repoUuid', 'S'], ['repoName', 'S'], ['repoFullName', 'S'], ['repoHtmlHref', 'S'], ['repoOwnerUuid', 'S'], ['repoOwnerUsername', 'S'], ['repoOwnerDisplayName', 'S'], ['actorUuid', 'S'], ['actorDisplayName', 'S'], ['actorNickname', 'S'], ['prId', 'N'], ['webhookEventKey', 'S'], ['webhookEventTime', 'S'], ['webhookHookUuid', 'S'], ['webhookRequestUuid', 'S']]],
  ['buildPiperJobInfo', 'BuildPiperJobInfoInput', [['taskId', 'S'], ['taskStartedAt', 'S'], ['taskUser', 'S'], ['taskUserEmail', 'S'], ['dnsUrl', 'S'], ['gitProviderCode', 'S'], ['gitProviderName', 'S']]],
  ['genericJobInfo', 'GenericJobInfoInput', [['jobId', 'S'], ['jobStartedAt', 'S'], ['jobUser', 'S'], ['jobUserEmail', 'S'], ['jobUrl', 'S']]],
];

const jobInfoInputs = jobInfoRecords
    .map(([, type, fields]) =>
        `input ${type} {\n${fields.map(([f, t]) => `  ${f}: ${t === 'N' ? 'Float!' : 'String!'}`).join('\n')}\n}`)
    .join('\n\n');

export const typeDefs = `#graphql
scalar Upload

enum CICDType { GitLabCICD GitHubActions BitbucketPipelines AzureDevOps BuildPiper Jenkins Generic }
enum SourceControlType { Gitlab Github Bitbucket Azure }
enum PayloadFileType { GradleDepGraph }
enum LogLevel { debug info warn error }

${jobInfoInputs}

input JobInfoInput {
${jobInfoRecords.map(([key, type]) => `  ${key}: ${type}!`).join('\n')}
}

input PipelineHandshakeRequestInput {
  cicdType: CICDType!
  sourceControlType: SourceControlType
  repoId: String!
  gitUrl: String!
  jobInfo: JobInfoInput!
}

type ResolvedPipelineRepoInfo {
  sourceControlType: String
  repoId: String
}

type PipelineHandshakeRequestResponse {
  success: Boolean!
  notResolvedMessage: String
  resolvedRepoInfo: ResolvedPipelineRepoInfo
}

input PipelinePayloadDetails {
  fileType: PayloadFileType!
  repoId: String!
  branch: String!
  sha: String!
  gitUrl: String!
  cicdType: CICDType!
  sourceControlType: SourceControlType
}

input PipelineUploadRequestInput {
  details: PipelinePayloadDetails!
  upload: Upload
}

type PipelineUploadRequestResponse {
  success: Boolean!
}

input PipelineScanTelemetryInput {
  scanId: String!
  message: String!
  level: LogLevel!
}

type Query {
  pipelineHandshake(input: PipelineHandshakeRequestInput!): PipelineHandshakeRequestResponse
}

type Mutation {
  uploadPipelinePayload(input: PipelineUploadRequestInput!): PipelineUploadRequestResponse
  sendTelemetry(input: PipelineScanTelemetryInput!): Boolean
}
`;
