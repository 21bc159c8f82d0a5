#include "support/jobs.h"

#include <cstdlib>

namespace kelo::testing {
namespace {

// PATH, and the Gradle stand-in's log while a FakeGradleRepo lives.
JobEnv Base() {
  JobEnv env = {{"PATH", "/usr/bin:/bin"}};
  if (const char* log = std::getenv("FAKE_GRADLE_LOG")) env["FAKE_GRADLE_LOG"] = log;
  return env;
}

JobEnv With(JobEnv env, const JobEnv& extra) {
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

}  // namespace

JobEnv Job(const DevGateway& gw, const JobEnv& platform) {
  return With(With(Base(), {{"KELO_API_KEY", gw.token()}, {"KELO_HOST_URL", gw.BaseUrl()}}),
              platform);
}

JobEnv DryRunJob(const JobEnv& platform) {
  return With(With(Base(), {{"KELO_DRY_RUN", "true"}}), platform);
}

JobEnv GenericJob(const DevGateway& gw, const JobEnv& extra) {
  return With(Job(gw, {{"KELO_GENERIC_CI", "1"},
                       {"KELO_GIT_URL", "https://git.example.com/shop/demo.git"},
                       {"KELO_SOURCE_BRANCH", "main"},
                       {"KELO_COMMIT_SHA", "0123abcd"}}),
              extra);
}

JobEnv GitHubJob(const DevGateway& gw, const JobEnv& extra) {
  return With(Job(gw, {{"GITHUB_ACTIONS", "true"},
                       {"GITHUB_REPOSITORY", "shop/demo"},
                       {"GITHUB_SERVER_URL", "https://github.com"},
                       {"GITHUB_EVENT_NAME", "push"},
                       {"GITHUB_REF_NAME", "main"},
                       {"GITHUB_SHA", "0123abcd"}}),
              extra);
}

}  // namespace kelo::testing
