#include "ci/pipeline_info.h"

#include <gtest/gtest.h>

#include <map>

#include "ci/ci_output.h"
#include "config/env.h"
#include "config/process_values.h"
#include "config/settings.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using testing::TempDir;

// A clean environment and an empty working directory (no .env) for one case.
class CleanCiEnv {
 public:
  CleanCiEnv() : cd_(dir_.path()) {
    // Every variable the agent reads or shields, so a case starts from nothing: detection and
    // identity among them, and the console's own TF_BUILD.
    for (const SettingEntry& entry : settingsTable()) {
      if (!entry.prefix) env_.Unset(std::string(entry.name));
    }
    env_.Unset("TF_BUILD");
    forgetJobEnvironmentForTest();
  }
  ~CleanCiEnv() { forgetJobEnvironmentForTest(); }
  CleanCiEnv& Set(const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) env_.Set(k, v);
    return *this;
  }
  TempDir& dir() { return dir_; }

 private:
  TempDir dir_;
  ScopedChdir cd_;
  ScopedEnv env_;
};

TEST(Detection, OrderAndExactValues) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;  // empty: no platform
  } cases[] = {
      {{{"GITLAB_CI", "true"}, {"GITHUB_ACTIONS", "true"}}, "GitLabCICD"},
      {{{"GITLAB_CI", "TRUE"}, {"GITHUB_ACTIONS", "true"}}, "GitHubActions"},
      {{{"GITLAB_CI", "1"}}, ""},
      {{{"GITLAB_CI", "true "}}, ""},
      {{{"GITHUB_ACTIONS", "false"}, {"JENKINS_URL", "http://j"}}, "Jenkins"},
      {{{"BITBUCKET_BUILD_NUMBER", ""}}, "BitbucketPipelines"},
      {{{"SYSTEM_TEAMPROJECTID", "x"}, {"KELO_GENERIC_CI", ""}}, "AzureDevOps"},
      {{{"ENV_BUILD_FILE", "x"}, {"JENKINS_HOME", "/j"}}, "Jenkins"},
      {{{"ENV_BUILD_FILE", "x"}, {"SUMMARY_JSON", "y"}, {"JENKINS_HOME", "/j"}}, "BuildPiper"},
      {{{"KELO_GENERIC_CI", ""}}, "Generic"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    CleanCiEnv env;
    env.Set(c.vars);
    auto type = getCICDEnvironmentType();
    if (c.want.empty()) {
      ASSERT_FALSE(type.has_value());
      EXPECT_TRUE(type.error().Is(errUnknownCICDEnvironment()));
      EXPECT_EQ(type.error().message(), "unable to determine CI/CD environment");
    } else {
      ASSERT_TRUE(type.has_value()) << c.want;
      EXPECT_EQ(*type, c.want);
    }
  }
}

// The console's platform comes from the detector's rule read in the job's environment alone (for
// its markers): for each platform's own variables the two agree.
TEST(Detection, TheConsoleSpeaksTheDetectedPlatform) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string type;
    CiConsole console;
  } cases[] = {
      {{{"GITLAB_CI", "true"}}, kGitLabCICD, CiConsole::kGitLab},
      {{{"GITHUB_ACTIONS", "true"}}, kGitHubActions, CiConsole::kGitHub},
      {{{"GITLAB_CI", "true"}, {"GITHUB_ACTIONS", "true"}}, kGitLabCICD, CiConsole::kGitLab},
      {{{"GITLAB_CI", "TRUE"}, {"GITHUB_ACTIONS", "true"}}, kGitHubActions, CiConsole::kGitHub},
      {{{"SYSTEM_TEAMPROJECTID", "p"}, {"TF_BUILD", "True"}}, kAzureDevOps, CiConsole::kAzure},
      {{{"SYSTEM_TEAMPROJECTID", "p"}, {"JENKINS_URL", "j"}}, kAzureDevOps, CiConsole::kAzure},
      {{{"BITBUCKET_BUILD_NUMBER", "7"}}, kBitbucketPipelines, CiConsole::kPlain},
      {{{"GITHUB_ACTIONS", "1"}, {"JENKINS_URL", "j"}}, kJenkins, CiConsole::kPlain},
      {{{"KELO_GENERIC_CI", "1"}}, kGeneric, CiConsole::kPlain},
  };
  for (const auto& c : cases) {
    CleanCiEnv env;
    env.Set(c.vars);
    EXPECT_EQ(getCICDEnvironmentType().value_or(""), c.type);
    EXPECT_EQ(ciConsoleFromJobEnvironment(), c.console) << c.type;
  }
}

TEST(Detection, VariableOnlyInDotenvIsFound) {
  CleanCiEnv env;
  env.dir().WriteFile(".env", "BITBUCKET_BUILD_NUMBER=7\n");
  EXPECT_EQ(getCICDEnvironmentType().value_or(""), "BitbucketPipelines");
}

TEST(Mapping, RowsAndMissingRows) {
  for (const char* type :
       {"GitLabCICD", "GitHubActions", "BitbucketPipelines", "AzureDevOps", "Jenkins", "Generic"}) {
    const envMapping* row = lookupEnvMapping(type);
    ASSERT_NE(row, nullptr) << type;
    for (const auto* list : {&row->repoID, &row->branch, &row->commit, &row->eventType,
                             &row->sourceBranch, &row->targetBranch}) {
      EXPECT_FALSE(list->empty()) << type;
    }
    EXPECT_EQ(row->gitURL.empty(), std::string(type) == "BitbucketPipelines");
  }
  EXPECT_EQ(lookupEnvMapping("BuildPiper"), nullptr);
  EXPECT_EQ(lookupEnvMapping("gitlabcicd"), nullptr);
}

struct ResolveCase {
  const char* name;
  std::string type;
  std::map<std::string, std::string> vars;
  PipelineInfo want;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, PipelineInfo) {
  CleanCiEnv env;
  env.Set(GetParam().vars);
  auto info = getPipelineInfoFromEnv(GetParam().type);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  const PipelineInfo& want = GetParam().want;
  EXPECT_EQ(info->CicdType, GetParam().type);
  EXPECT_EQ(info->SourceControlType, want.SourceControlType);
  EXPECT_EQ(info->RepoID, want.RepoID);
  EXPECT_EQ(info->GitURL, want.GitURL);
  EXPECT_EQ(info->Branch, want.Branch);
  EXPECT_EQ(info->Hash, want.Hash);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, Resolve,
    ::testing::Values(
        ResolveCase{"GitHubPush",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c1"},
                     {"GITHUB_REF_NAME", "main"},
                     {"GITHUB_EVENT_NAME", "push"}},
                    {"", "Github", "o/r", "https://github.com/o/r.git", "main", "c1"}},
        // GitHub Enterprise: the URL is on the job's own server; on github.com nothing changes.
        ResolveCase{"GitHubEnterpriseServer",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c1"},
                     {"GITHUB_REF_NAME", "main"},
                     {"GITHUB_EVENT_NAME", "push"},
                     {"GITHUB_SERVER_URL", "https://ghe.corp.example/"}},
                    {"", "Github", "o/r", "https://ghe.corp.example/o/r.git", "main", "c1"}},
        ResolveCase{"GitHubDotComServer",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c1"},
                     {"GITHUB_REF_NAME", "main"},
                     {"GITHUB_EVENT_NAME", "push"},
                     {"GITHUB_SERVER_URL", "https://github.com"}},
                    {"", "Github", "o/r", "https://github.com/o/r.git", "main", "c1"}},
        ResolveCase{"GitHubPullRequest",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c1"},
                     {"GITHUB_REF_NAME", "7/merge"},
                     {"GITHUB_EVENT_NAME", "pull_request"},
                     {"GITHUB_HEAD_REF", "feature"},
                     {"INPUT_GITHUB_REPOSITORY_URL", "https://ghe.local/o/r.git"}},
                    {"", "Github", "o/r", "https://ghe.local/o/r.git", "feature", "c1"}},
        ResolveCase{"GitHubPullRequestWithoutHeadRef",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c"},
                     {"GITHUB_REF_NAME", "7/merge"},
                     {"GITHUB_EVENT_NAME", "pull_request"}},
                    {"", "Github", "o/r", "https://github.com/o/r.git", "7/merge", "c"}},
        ResolveCase{"GitHubPullRequestTargetIsCommit",
                    "GitHubActions",
                    {{"GITHUB_REPOSITORY", "o/r"},
                     {"GITHUB_SHA", "c"},
                     {"GITHUB_REF_NAME", "main"},
                     {"GITHUB_EVENT_NAME", "pull_request_target"},
                     {"GITHUB_HEAD_REF", "feature"}},
                    {"", "Github", "o/r", "https://github.com/o/r.git", "main", "c"}},
        ResolveCase{"GitLabMergeRequestWithJobToken",
                    "GitLabCICD",
                    {{"CI_PROJECT_ID", "42"},
                     {"CI_REPOSITORY_URL", "https://gitlab-ci-token:tok@gitlab.com/g/r.git"},
                     {"CI_COMMIT_REF_NAME", "main"},
                     {"CI_COMMIT_SHA", "c"},
                     {"CI_PIPELINE_SOURCE", "merge_request_event"},
                     {"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "mr-src"}},
                    {"", "Gitlab", "42", "https://gitlab.com/g/r.git", "mr-src", "c"}},
        ResolveCase{"GitLabPush",
                    "GitLabCICD",
                    {{"CI_PROJECT_PATH", "g/r"},
                     {"CI_PROJECT_URL", "https://gitlab.com/g/r"},
                     {"CI_COMMIT_REF_NAME", "main"},
                     {"CI_COMMIT_SHA", "c"},
                     {"CI_PIPELINE_SOURCE", "push"},
                     {"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "ignored"}},
                    {"", "Gitlab", "g/r", "https://gitlab.com/g/r", "main", "c"}},
        ResolveCase{"BitbucketPullRequest",
                    "BitbucketPipelines",
                    {{"BITBUCKET_REPO_UUID", "{u}"},
                     {"BITBUCKET_REPO_OWNER", "team"},
                     {"BITBUCKET_REPO_SLUG", "repo"},
                     {"BITBUCKET_BRANCH", "main"},
                     {"BITBUCKET_COMMIT", "short"},
                     {"KELO_BITBUCKET_FULL_COMMIT", "full"},
                     {"BITBUCKET_PR_ID", "3"},
                     {"BITBUCKET_PR_SOURCE_BRANCH", "fix"}},
                    {"", "Bitbucket", "{u}", "https://bitbucket.org/team/repo.git", "fix", "full"}},
        ResolveCase{"BitbucketWithoutUuid",
                    "BitbucketPipelines",
                    {{"BITBUCKET_REPO_OWNER", "team"},
                     {"BITBUCKET_REPO_SLUG", "repo"},
                     {"BITBUCKET_BRANCH", "main"},
                     {"BITBUCKET_COMMIT", "c"}},
                    {"", "Bitbucket", "", "https://bitbucket.org/team/repo.git", "main", "c"}},
        ResolveCase{"AzurePullRequest",
                    "AzureDevOps",
                    {{"BUILD_REPOSITORY_ID", "id"},
                     {"BUILD_REPOSITORY_URI", "https://dev.azure.com/o/p/_git/r"},
                     {"BUILD_SOURCEBRANCH", "refs/heads/main"},
                     {"BUILD_SOURCEVERSION", "c"},
                     {"SYSTEM_PULLREQUEST_PULLREQUESTID", "17"},
                     {"SYSTEM_PULLREQUEST_SOURCEBRANCH", "refs/heads/feature/x"}},
                    {"", "Azure", "id", "https://dev.azure.com/o/p/_git/r", "feature/x", "c"}},
        ResolveCase{"AzureTagStaysWhole",
                    "AzureDevOps",
                    {{"BUILD_REPOSITORY_ID", "id"},
                     {"BUILD_SOURCEBRANCH", "refs/tags/release-1"},
                     {"BUILD_SOURCEVERSION", "c"}},
                    {"", "Azure", "id", "", "refs/tags/release-1", "c"}},
        ResolveCase{"AzurePushWinsOverPullRequestId",
                    "AzureDevOps",
                    {{"BUILD_REPOSITORY_ID", "id"},
                     {"BUILD_SOURCEBRANCH", "refs/heads/refs/heads/x"},
                     {"BUILD_SOURCEVERSION", "c"},
                     {"SYSTEM_PULLREQUEST_PULLREQUESTID", "push"},
                     {"SYSTEM_PULLREQUEST_SOURCEBRANCH", "pr"}},
                    {"", "Azure", "id", "", "refs/heads/x", "c"}},
        ResolveCase{"JenkinsUrlWithCredentials",
                    "Jenkins",
                    {{"GIT_URL", "https://user:pw@git.example.com/r.git"},
                     {"GIT_BRANCH", "origin/main"},
                     {"GIT_COMMIT", "c"}},
                    {"", std::nullopt, "https://git.example.com/r.git",
                     "https://git.example.com/r.git", "origin/main", "c"}},
        ResolveCase{"JenkinsChangeRequest",
                    "Jenkins",
                    {{"GIT_URL", "git@host:o/r.git"},
                     {"CHANGE_ID", "9"},
                     {"SRC_BRANCH", "src"},
                     {"GIT_BRANCH", "main"},
                     {"SRC_COMMIT", "s"},
                     {"GIT_COMMIT", "g"}},
                    {"", std::nullopt, "git@host:o/r.git", "git@host:o/r.git", "src", "s"}},
        ResolveCase{"GenericRepoIdOnly",
                    "Generic",
                    {{"KELO_REPO_ID", "r1"}, {"KELO_SOURCE_BRANCH", "b"}, {"KELO_COMMIT_SHA", "c"}},
                    {"", std::nullopt, "r1", "", "b", "c"}},
        ResolveCase{"GenericGitUrl",
                    "Generic",
                    {{"KELO_GIT_URL", "https://t@h/r.git"},
                     {"KELO_REPO_ID", "ignored"},
                     {"KELO_SOURCE_BRANCH", "b"},
                     {"KELO_COMMIT_SHA", "c"}},
                    {"", std::nullopt, "https://h/r.git", "https://h/r.git", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resolve, Failures) {
  struct Case {
    std::string type;
    std::map<std::string, std::string> vars;
    const char* error;
  } cases[] = {
      {"BuildPiper", {}, "unsupported CI/CD environment: BuildPiper"},
      {"BitbucketPipelines",
       {{"BITBUCKET_BRANCH", "main"}},
       "bitbucket: missing repository identification"},
      {"AzureDevOps", {}, "azuredevops: missing repository identification"},
  };
  for (const auto& c : cases) {
    CleanCiEnv env;
    env.Set(c.vars);
    auto info = getPipelineInfoFromEnv(c.type);
    ASSERT_FALSE(info.has_value()) << c.type;
    EXPECT_EQ(info.error().message(), c.error);
  }
}

TEST(Resolve, GetPipelineInfoLogsThePlatformAndWrapsDetection) {
  {
    CleanCiEnv env;
    ScopedProcessLog log;
    env.Set({{"GITHUB_ACTIONS", "true"}, {"GITHUB_REPOSITORY", "o/r"}});
    ASSERT_TRUE(getPipelineInfo().has_value());
    EXPECT_EQ(log.text(), "Detected CI/CD Environment: GitHubActions\n");
  }
  CleanCiEnv env;
  auto info = getPipelineInfo();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "detect CI environment: unable to determine CI/CD environment");
  EXPECT_TRUE(info.error().Is(errUnknownCICDEnvironment()));
}

TEST(SanitizeGitUrl, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"https://h/r.git", "https://h/r.git"},
      {"https://u:p@h/r.git", "https://h/r.git"},
      {"https://u@h/r.git", "https://h/r.git"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"ssh://git@h:22/r", "ssh://h:22/r"},
      // An "@" before the scheme separator is no credentials form.
      {"a@b://c/d", "a@b://c/d"},
      // Credentials live in the authority only: its last "@" ends them, and an "@" in the path
      // is part of the path.
      {"https://user:p@ss@git.example.com/r.git", "https://git.example.com/r.git"},
      {"https://git.example.com/team/repo@v2.git", "https://git.example.com/team/repo@v2.git"},
      {"https://u:p@h/team/repo@v2.git", "https://h/team/repo@v2.git"},
      {"https://u:p@h", "https://h"},
      {"https://h/", "https://h/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeGitUrl(in), want) << in;
}

TEST(Validate, RulesInOrder) {
  EXPECT_EQ(validate(static_cast<const PipelineInfo*>(nullptr)).error().message(),
            "invalid pipeline info: nil");
  const PipelineInfo ok{"Generic", std::nullopt, "r", "", "b", "c"};
  EXPECT_TRUE(validate(&ok).has_value());
  const PipelineInfo spaced{" Generic ", std::nullopt, " r ", "", " b", "c "};
  EXPECT_TRUE(validate(&spaced).has_value());
  struct Case {
    PipelineInfo info;
    const char* error;
  } cases[] = {
      {{"Generic", std::nullopt, " \t", "", "", ""}, "invalid pipeline info: repoId is required"},
      {{"Generic", std::nullopt, "r", "", "\u00a0", ""},
       "invalid pipeline info: branch is required"},
      {{"Generic", std::nullopt, "r", "", "b", "\n"}, "invalid pipeline info: sha is required"},
      {{"", std::nullopt, "r", "", "b", "c"}, "invalid pipeline info: cicdType is required"},
  };
  for (const auto& c : cases) {
    auto v = validate(&c.info);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.error);
    EXPECT_TRUE(v.error().Is(errInvalidPipelineInfo()));
  }
}

TEST(Validate, EmptyRefsHeadsBranchFails) {
  CleanCiEnv env;
  env.Set({{"BUILD_REPOSITORY_ID", "id"},
           {"BUILD_SOURCEBRANCH", "refs/heads/"},
           {"BUILD_SOURCEVERSION", "c"}});
  auto info = getPipelineInfoFromEnv("AzureDevOps");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Branch, "");
  EXPECT_EQ(validate(&*info).error().message(), "invalid pipeline info: branch is required");
}

}  // namespace
}  // namespace kelo
