#include "ci/detector.h"

#include "config/env.h"

namespace kelo {

const Error& errUnknownCICDEnvironment() {
  static const Error* err = new Error("unable to determine CI/CD environment");
  return *err;
}

Result<CICDType> getCICDEnvironmentType() {
  if (getEnvWithDotenv("GITLAB_CI") == "true") return kGitLabCICD;
  if (getEnvWithDotenv("GITHUB_ACTIONS") == "true") return kGitHubActions;
  if (getEnvWithDotenvLookup("BITBUCKET_BUILD_NUMBER").present) return kBitbucketPipelines;
  if (getEnvWithDotenvLookup("SYSTEM_TEAMPROJECTID").present) return kAzureDevOps;
  if (getEnvWithDotenvLookup("ENV_BUILD_FILE").present &&
      getEnvWithDotenvLookup("SUMMARY_JSON").present) {
    return kBuildPiper;
  }
  if (getEnvWithDotenvLookup("JENKINS_HOME").present ||
      getEnvWithDotenvLookup("JENKINS_URL").present) {
    return kJenkins;
  }
  if (getEnvWithDotenvLookup("KELO_GENERIC_CI").present) return kGeneric;
  return Fail(errUnknownCICDEnvironment());
}

}  // namespace kelo
