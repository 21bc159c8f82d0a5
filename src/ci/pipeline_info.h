#pragma once
// The identity of the pipeline the agent runs in: platform, repository, branch and commit.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ci/detector.h"
#include "ci/env_mapping.h"

namespace kelo {

struct PipelineInfo {
  kelo::CICDType CicdType;
  std::optional<kelo::SourceControlType> SourceControlType;
  std::string RepoID;
  std::string GitURL;
  std::string Branch;  // without a leading "refs/heads/"
  std::string Hash;
};

inline constexpr char kTriggerPullRequest[] = "pull_request";
inline constexpr char kTriggerCommit[] = "commit";

Result<PipelineInfo> getPipelineInfo();
Result<PipelineInfo> getPipelineInfoFromEnv(const CICDType& type);
std::string detectTriggerType(const envMapping& row);
std::string resolveBranch(std::string_view trigger, const envMapping& row);
// Removes "user:password@" from the authority (between "://" and the next "/"), up to its last
// "@". Addresses without "://" (scp-like) and an "@" anywhere else are left as they are.
std::string sanitizeGitUrl(std::string_view url);
// The first failed rule, wrapping errInvalidPipelineInfo(); info may be null.
Status validate(const PipelineInfo* info);

// "{CicdType:... SourceControlType:... RepoID:... GitURL:... Branch:... Hash:...}"
std::string describe(const PipelineInfo& info);

}  // namespace kelo
