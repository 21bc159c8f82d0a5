#include "ci/pipeline_hint.h"

#include <gtest/gtest.h>

#include "config/process_values.h"
#include "support/test_support.h"

namespace kelo {
namespace {

Error Invalid(const char* rule) { return Error::WithDetail(errInvalidPipelineInfo(), rule); }

// A pull request names the source-branch variables before the branch ones; a commit build only
// the latter.
TEST(PipelineValidationHint, NamesThePlatformsVariablesForTheMissingField) {
  testing::TempDir dir;
  testing::ScopedChdir cd(dir.path());
  testing::ScopedEnv env;
  env.Set("SYSTEM_PULLREQUEST_PULLREQUESTID", "17");
  PipelineInfo azure{"AzureDevOps", "Azure", "id", "", "", "abc"};
  EXPECT_EQ(pipelineValidationHint(azure, Invalid("branch is required")),
            "Hint: on AzureDevOps the branch comes from SYSTEM_PULLREQUEST_SOURCEBRANCH, then "
            "BUILD_SOURCEBRANCH (the first that is set and not empty); set one of them for this "
            "step");
  env.Unset("SYSTEM_PULLREQUEST_PULLREQUESTID");
  EXPECT_EQ(pipelineValidationHint(azure, Invalid("branch is required")),
            "Hint: on AzureDevOps the branch comes from BUILD_SOURCEBRANCH (the first that is set "
            "and not empty); set it for this step");
  PipelineInfo bitbucket{"BitbucketPipelines", "Bitbucket", "", "u", "main", ""};
  EXPECT_EQ(pipelineValidationHint(bitbucket, Invalid("sha is required")),
            "Hint: on BitbucketPipelines the commit comes from KELO_BITBUCKET_FULL_COMMIT, then "
            "BITBUCKET_COMMIT (the first that is set and not empty); set one of them for this "
            "step");
  EXPECT_EQ(pipelineValidationHint(bitbucket, Invalid("cicdType is required")), "");
}

TEST(InvalidPipelineReason, SaysTheRuleOnce) {
  EXPECT_EQ(invalidPipelineReason(Invalid("repoId is required")), "repoId is required");
  EXPECT_EQ(invalidPipelineReason(Error("invalid pipeline info: not wrapped")),
            "invalid pipeline info: not wrapped");
}

}  // namespace
}  // namespace kelo
