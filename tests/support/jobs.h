#pragma once
// The environment of a CI job for the end-to-end tests: the platform's own variables, the key
// and the development gateway, PATH and the Gradle stand-in's log. Each returns a map the test
// may change before RunAgent.

#include <map>
#include <string>

#include "support/dev_gateway.h"

namespace kelo::testing {

using JobEnv = std::map<std::string, std::string>;

// A job on any platform: the key, the development gateway, PATH and the Gradle stand-in's log,
// with the platform's variables set over them.
JobEnv Job(const DevGateway& gw, const JobEnv& platform);

// A dry run on any platform, which needs no gateway: PATH, KELO_DRY_RUN=true and the Gradle
// stand-in's log, with the platform's variables set over them.
JobEnv DryRunJob(const JobEnv& platform);

// A generic job (KELO_GENERIC_CI) for repository https://git.example.com/shop/demo.git, branch
// main, commit 0123abcd; extra is set over it.
JobEnv GenericJob(const DevGateway& gw, const JobEnv& extra = {});

// A GitHub Actions job of shop/demo at commit 0123abcd as a push to main; extra is set over it
// as above (GITHUB_EVENT_NAME, GITHUB_HEAD_REF and GITHUB_REF_NAME for other events).
JobEnv GitHubJob(const DevGateway& gw, const JobEnv& extra = {});

}  // namespace kelo::testing
