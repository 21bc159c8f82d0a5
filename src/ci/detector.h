#pragma once
// Which CI/CD platform the agent runs on, decided from the variables each platform sets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelo {

// Sent to the gateway verbatim and used as the key of the mapping table.
using CICDType = std::string;
inline constexpr char kGitLabCICD[] = "GitLabCICD";
inline constexpr char kGitHubActions[] = "GitHubActions";
inline constexpr char kBitbucketPipelines[] = "BitbucketPipelines";
inline constexpr char kAzureDevOps[] = "AzureDevOps";
inline constexpr char kBuildPiper[] = "BuildPiper";
inline constexpr char kJenkins[] = "Jenkins";
inline constexpr char kGeneric[] = "Generic";

// The provider hosting the repository ("Gitlab", "Github", "Bitbucket", "Azure").
using SourceControlType = std::string;

// "unable to determine CI/CD environment", the same value on every failed detection.
const Error& errUnknownCICDEnvironment();

// A variable's value, none when it is not set.
using PlatformLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The one rule that tells the platform from its variables, the platforms tested in this order,
// the first match winning: GITLAB_CI=true (GitLab), GITHUB_ACTIONS=true (GitHub),
// BITBUCKET_BUILD_NUMBER set (Bitbucket), SYSTEM_TEAMPROJECTID set or TF_BUILD=true in any case
// (Azure DevOps), ENV_BUILD_FILE and SUMMARY_JSON set (BuildPiper), JENKINS_HOME or JENKINS_URL
// set (Jenkins), KELO_GENERIC_CI set (Generic). None when no rule holds.
std::optional<CICDType> platformFromVariables(const PlatformLookup& lookup);

// The platform as the settings say (the settings table decides whether .env may name it).
Result<CICDType> getCICDEnvironmentType();

}  // namespace kelo
