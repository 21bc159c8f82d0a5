// The command line: --version, --help, and anything else refused before a file is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_runner.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using ::testing::HasSubstr;

AgentResult RunWithArgs(const std::string& cwd, const std::vector<std::string>& args) {
  return RunAgent(cwd, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30), args);
}

TEST(CommandLine, VersionHelpAndRefusal) {
  TempDir dir;
  const AgentResult version = RunWithArgs(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kelo-ci-sbom v0.230\n");
  EXPECT_EQ(version.err, "");

  const AgentResult help = RunWithArgs(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text : {"Usage: kelo-ci-sbom", "KELO_API_KEY", "KELO_HOST_URL",
                           "KELO_GRADLE_OPTIONS", "KELO_USE_CPUS_NUM", "8 handshake failed"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }

  const AgentResult bad = RunWithArgs(dir.path(), {"--upload-now"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("unexpected argument: --upload-now"));
  EXPECT_THAT(bad.err, HasSubstr("Usage: kelo-ci-sbom"));
  EXPECT_FALSE(PathExists(dir.Join("kelo-ci-sbom.log")));
}

}  // namespace
}  // namespace kelo::testing
