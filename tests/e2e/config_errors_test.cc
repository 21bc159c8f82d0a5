// The agent as a child process: configuration failures and the log file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/agent_runner.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::map<std::string, std::string> BaseEnv() { return {{"PATH", "/usr/bin:/bin"}}; }

TEST(ConfigErrors, MissingApiKeyEndsWithTwoAndCleansUp) {
  TempDir dir;
  dir.WriteFile("kelo-dep-graph.json", "{}");
  auto env = BaseEnv();
  env["GITHUB_ACTIONS"] = "true";
  const AgentResult r = RunAgent(dir.path(), env);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.out, HasSubstr("Client Version: v0.230\n"));
  EXPECT_THAT(r.out, HasSubstr("Error retrieving KELO Gateway info: missing KELO_API_KEY "
                               "environment variable\n"));
  EXPECT_THAT(r.out, HasSubstr("Stage main failed: exiting with code 2 (ExitConfigError)\n"));
  EXPECT_FALSE(PathExists(dir.Join("kelo-ci-sbom.log")));
  EXPECT_FALSE(PathExists(dir.Join("kelo-dep-graph.json")));
}

TEST(ConfigErrors, NoPlatformDetected) {
  TempDir dir;
  auto env = BaseEnv();
  env["KELO_API_KEY"] = "k";
  env["KELO_HOST_URL"] = "http://127.0.0.1:9";  // nothing listens; telemetry gives up quietly
  const AgentResult r = RunAgent(dir.path(), env);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.out, HasSubstr("Error retrieving pipeline info: detect CI environment: unable to "
                               "determine CI/CD environment\n"));
}

TEST(ConfigErrors, UnwritableWorkingDirectoryStopsWithOne) {
  if (::geteuid() == 0) {
    // root may write anywhere; a read-only path under /proc stands in for the locked directory.
    const AgentResult r = RunAgent("/proc", BaseEnv());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Failed to open log file: open kelo-ci-sbom.log: "));
    EXPECT_EQ(r.out, "");
    return;
  }
  TempDir dir;
  ::chmod(dir.path().c_str(), 0555);
  const AgentResult r = RunAgent(dir.path(), BaseEnv());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Failed to open log file: open kelo-ci-sbom.log: permission denied"));
}

}  // namespace
}  // namespace kelo::testing
