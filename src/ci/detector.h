#pragma once
// Which CI/CD platform the agent runs on, decided from the variables each platform sets.

#include <string>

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

// Tests the platforms in a fixed order; the first match wins.
Result<CICDType> getCICDEnvironmentType();

}  // namespace kelo
