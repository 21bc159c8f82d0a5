#include "ci/detector.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace kelo {
namespace {

struct PlatformCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<CICDType> want;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformFromVariables : public ::testing::TestWithParam<PlatformCase> {};

// The variables each platform is known by, and the order that settles a job naming several.
TEST_P(PlatformFromVariables, FindsThePlatformByItsOwnVariables) {
  const PlatformCase& c = GetParam();
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = c.vars.find(name);
    if (it == c.vars.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(platformFromVariables(lookup), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlatformFromVariables,
    ::testing::Values(
        PlatformCase{"GitLab", {{"GITLAB_CI", "true"}}, kGitLabCICD},
        PlatformCase{"GitLabOnlyByTheWordTrue", {{"GITLAB_CI", "TRUE"}}, std::nullopt},
        PlatformCase{"GitHub", {{"GITHUB_ACTIONS", "true"}}, kGitHubActions},
        PlatformCase{"GitHubNotByOne", {{"GITHUB_ACTIONS", "1"}}, std::nullopt},
        PlatformCase{"Bitbucket", {{"BITBUCKET_BUILD_NUMBER", "7"}}, kBitbucketPipelines},
        PlatformCase{"BitbucketEvenEmpty", {{"BITBUCKET_BUILD_NUMBER", ""}}, kBitbucketPipelines},
        PlatformCase{"AzureByItsProject", {{"SYSTEM_TEAMPROJECTID", ""}}, kAzureDevOps},
        PlatformCase{"AzureByTfBuildInAnyCase", {{"TF_BUILD", "True"}}, kAzureDevOps},
        PlatformCase{"TfBuildFalseIsNoPlatform", {{"TF_BUILD", "False"}}, std::nullopt},
        PlatformCase{"BuildPiper", {{"ENV_BUILD_FILE", "f"}, {"SUMMARY_JSON", "s"}}, kBuildPiper},
        PlatformCase{"BuildPiperNeedsBoth", {{"ENV_BUILD_FILE", "f"}}, std::nullopt},
        PlatformCase{"JenkinsByHome", {{"JENKINS_HOME", "/j"}}, kJenkins},
        PlatformCase{"JenkinsByUrl", {{"JENKINS_URL", "http://j"}}, kJenkins},
        PlatformCase{"Generic", {{"KELO_GENERIC_CI", ""}}, kGeneric},
        PlatformCase{"Nothing", {}, std::nullopt},
        PlatformCase{
            "GitLabBeforeGitHub", {{"GITLAB_CI", "true"}, {"GITHUB_ACTIONS", "true"}}, kGitLabCICD},
        PlatformCase{"BitbucketBeforeAzure",
                     {{"BITBUCKET_BUILD_NUMBER", "7"}, {"TF_BUILD", "True"}},
                     kBitbucketPipelines},
        PlatformCase{"AzureBeforeJenkins",
                     {{"SYSTEM_TEAMPROJECTID", "p"}, {"JENKINS_URL", "j"}},
                     kAzureDevOps},
        PlatformCase{
            "JenkinsBeforeGeneric", {{"JENKINS_HOME", "/j"}, {"KELO_GENERIC_CI", "1"}}, kJenkins}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo
