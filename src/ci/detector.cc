#include "ci/detector.h"

#include "base/strings.h"
#include "config/settings.h"

namespace kelo {

const Error& errUnknownCICDEnvironment() {
  static const Error* err = new Error("unable to determine CI/CD environment");
  return *err;
}

std::optional<CICDType> platformFromVariables(const PlatformLookup& lookup) {
  const auto set = [&](std::string_view name) { return lookup(name).has_value(); };
  const auto is_true = [&](std::string_view name) { return lookup(name) == "true"; };
  if (is_true("GITLAB_CI")) return kGitLabCICD;
  if (is_true("GITHUB_ACTIONS")) return kGitHubActions;
  if (set("BITBUCKET_BUILD_NUMBER")) return kBitbucketPipelines;
  if (set("SYSTEM_TEAMPROJECTID") || EqualFoldAscii(lookup("TF_BUILD").value_or(""), "true")) {
    return kAzureDevOps;
  }
  if (set("ENV_BUILD_FILE") && set("SUMMARY_JSON")) return kBuildPiper;
  if (set("JENKINS_HOME") || set("JENKINS_URL")) return kJenkins;
  if (set("KELO_GENERIC_CI")) return kGeneric;
  return std::nullopt;
}

Result<CICDType> getCICDEnvironmentType() {
  const auto type = platformFromVariables([](std::string_view name) -> std::optional<std::string> {
    EnvLookup found = settingLookup(name);
    if (!found.present) return std::nullopt;
    return std::move(found.value);
  });
  if (!type) return Fail(errUnknownCICDEnvironment());
  return *type;
}

}  // namespace kelo
