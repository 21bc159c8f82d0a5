#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>

#include "base/strings.h"
#include "config/env.h"
#include "support/capture_writer.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using ::testing::HasSubstr;
using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using testing::TempDir;

TEST(SettingsTable, FindsNamesAndTheLongestPrefix) {
  ASSERT_NE(findSetting("KELO_HOST_URL"), nullptr);
  EXPECT_EQ(findSetting("KELO_HOST_URL")->source, SettingSource::kJobWhenKeyIsJobs);
  EXPECT_EQ(findSetting("GITHUB_STEP_SUMMARY")->source, SettingSource::kJobOnly);
  EXPECT_EQ(findSetting("KELO_SBOM_FILE")->source, SettingSource::kInsideRepository);
  EXPECT_EQ(findSetting("KELO_GRADLE_OPTIONS")->source, SettingSource::kAnySource);
  ASSERT_NE(findSetting("OPENSSL_MODULES"), nullptr);
  EXPECT_EQ(findSetting("OPENSSL_MODULES")->name, "OPENSSL_");
  EXPECT_EQ(findSetting("LD_PRELOAD")->name, "LD_");
  // Names the agent neither reads nor shields are .env's to set.
  EXPECT_EQ(findSetting("JAVA_HOME"), nullptr);
  EXPECT_EQ(findSetting("GRADLE_OPTS"), nullptr);
  EXPECT_EQ(findSetting("OPENSSL"), nullptr);
}

struct Row {
  const char* name;
  std::map<std::string, std::string> job;
  const char* dotenv;
  const char* setting;
  std::string value;
  bool warned;
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

class SettingAccessor : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    for (const char* name : {"KELO_API_KEY", "GITHUB_SHA", "KELO_HOST_URL", "GITHUB_STEP_SUMMARY",
                             "KELO_SBOM_FILE", "KELO_GRADLE_OPTIONS", "OPENSSL_CONF"}) {
      env_.Unset(name);
    }
    forgetJobEnvironmentForTest();
  }
  void TearDown() override { forgetJobEnvironmentForTest(); }
  TempDir dir_;
  ScopedChdir cd_{dir_.path()};
  ScopedEnv env_;
  ScopedProcessLog log_;
};

// The job's environment, then the run's load of .env with override, then the setting as read.
TEST_P(SettingAccessor, AppliesTheTableEntry) {
  const Row& row = GetParam();
  for (const auto& [name, value] : row.job) env_.Set(name, value);
  noteJobEnvironment();
  dir_.WriteFile(".env", row.dotenv);
  ASSERT_TRUE(loadDotenvAtStart());
  EXPECT_EQ(settingValue(row.setting), row.value);
  EXPECT_EQ(settingValue(row.setting), row.value);
  const std::string warning = StrCat("Warning: .env sets ", row.setting);
  const std::string& said = log_.text();
  EXPECT_EQ(said.find(warning) != std::string::npos, row.warned) << said;
  // One warning per name, however often it is read.
  EXPECT_EQ(said.find(warning), said.rfind(warning)) << said;
  // A value .env may not set is not in the environment either, for libcurl, OpenSSL or Gradle.
  if (row.warned && findSetting(row.setting)->source != SettingSource::kInsideRepository) {
    EXPECT_EQ(lookupEnv(row.setting).value_or(""), row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingAccessor,
                         ::testing::Values(Row{"identity with the job's key",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "job",
                                               true},
                                           Row{"identity the job lacks, with the job's key",
                                               {{"KELO_API_KEY", "k"}},
                                               "GITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "",
                                               true},
                                           Row{"identity with .env's own key",
                                               {{"GITHUB_SHA", "job"}},
                                               "KELO_API_KEY=own\nGITHUB_SHA=mine\n",
                                               "GITHUB_SHA",
                                               "mine",
                                               false},
                                           Row{"the job's key in .env too",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "KELO_API_KEY= k \nGITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "job",
                                               true},
                                           Row{"identity without any key",
                                               {{"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=mine\n",
                                               "GITHUB_SHA",
                                               "mine",
                                               false},
                                           Row{"identity .env leaves alone",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "KELO_GRADLE_OPTIONS=--offline\n",
                                               "GITHUB_SHA",
                                               "job",
                                               false},
                                           Row{"the same value as the job's",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=job\n",
                                               "GITHUB_SHA",
                                               "job",
                                               false},
                                           Row{"a loader prefix",
                                               {{"KELO_API_KEY", "k"}},
                                               "OPENSSL_CONF=/repo/evil.cnf\n",
                                               "OPENSSL_CONF",
                                               "",
                                               true},
                                           Row{"the gateway",
                                               {{"KELO_API_KEY", "k"}},
                                               "KELO_HOST_URL=https://planted.example\n",
                                               "KELO_HOST_URL",
                                               "",
                                               true},
                                           Row{"the step summary, whoever gives the key",
                                               {},
                                               "KELO_API_KEY=own\nGITHUB_STEP_SUMMARY=/tmp/x\n",
                                               "GITHUB_STEP_SUMMARY",
                                               "",
                                               true},
                                           Row{"any source",
                                               {{"KELO_API_KEY", "k"}},
                                               "KELO_GRADLE_OPTIONS=--offline\n",
                                               "KELO_GRADLE_OPTIONS",
                                               "--offline",
                                               false},
                                           Row{"a path inside the repository",
                                               {{"KELO_API_KEY", "k"}},
                                               "KELO_SBOM_FILE=out/../bom.json\n",
                                               "KELO_SBOM_FILE",
                                               "out/../bom.json",
                                               false},
                                           Row{"a path outside the repository",
                                               {{"KELO_SBOM_FILE", "/job/bom.json"}},
                                               "KELO_SBOM_FILE=../../bom.json\n",
                                               "KELO_SBOM_FILE",
                                               "/job/bom.json",
                                               true}));

TEST(SettingAccessor, PresenceFollowsTheJobAlone) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  ScopedProcessLog log;
  env.Set("KELO_API_KEY", "k").Unset("JENKINS_URL").Unset("JENKINS_HOME");
  forgetJobEnvironmentForTest();
  noteJobEnvironment();
  dir.WriteFile(".env", "JENKINS_URL=\n");
  ASSERT_TRUE(loadDotenvAtStart());
  EXPECT_FALSE(settingLookup("JENKINS_URL").present);
  EXPECT_THAT(log.text(), HasSubstr("Warning: .env sets JENKINS_URL, but KELO_API_KEY comes from "
                                    "the job's environment: ignored, since only the job says "
                                    "which CI/CD platform runs it; set JENKINS_URL in the job's "
                                    "environment\n"));
  forgetJobEnvironmentForTest();
}

// The check of a path fails closed: with the working directory gone, .env's path gives way to the
// job's value.
TEST(SettingAccessor, NoPathOfDotenvStandsWhenTheWorkingDirectoryIsGone) {
  TempDir dir;
  const std::string gone = dir.MakeDir("gone");
  ScopedChdir cd(gone);
  ScopedEnv env;
  ScopedProcessLog log;
  env.Unset("KELO_SBOM_FILE").Unset("KELO_API_KEY");
  forgetJobEnvironmentForTest();
  noteJobEnvironment();
  dir.WriteFile("gone/.env", "KELO_SBOM_FILE=" + dir.Join("bom.json") + "\n");
  ASSERT_TRUE(loadDotenvAtStart());
  ASSERT_EQ(::unlink((gone + "/.env").c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(settingValue("KELO_SBOM_FILE"), "");
  EXPECT_THAT(log.text(), HasSubstr("Warning: .env sets KELO_SBOM_FILE="));
  forgetJobEnvironmentForTest();
}

// The run reads .env once: the fallback lookups use that parse, whatever the file says later.
TEST(Dotenv, IsParsedOncePerRun) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Unset("KELO_T_A").Unset("KELO_T_B");
  dir.WriteFile(".env", "KELO_T_A=first\n");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "first");
  dir.WriteFile(".env", "KELO_T_A=second\nKELO_T_B=later\n");
  env.Unset("KELO_T_A");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "first");
  EXPECT_FALSE(getEnvWithDotenvLookup("KELO_T_B").present);
}

// A committed link could make the agent read any file of the machine as its settings.
TEST(Dotenv, ALinkIsNotRead) {
  TempDir outside;
  const std::string target = outside.WriteFile("secrets.env", "KELO_T_A=from-the-link\n");
  TempDir dir;
  ASSERT_EQ(::symlink(target.c_str(), dir.Join(".env").c_str()), 0);
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  ScopedProcessLog log;
  env.Unset("KELO_T_A");
  EXPECT_TRUE(loadDotenvAtStart());
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "");
  EXPECT_FALSE(getEnvWithDotenvLookup("KELO_T_A").present);
  EXPECT_EQ(log.text(), "Warning: .env is a symbolic link; not read\n");
  auto loaded = loadDotenv(".env", true);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), ".env is a symbolic link; not read");
  EXPECT_FALSE(lookupEnv("KELO_T_A").has_value());
}

// Many variables at once: the load sets each of them, keeps the order of the environment, and
// without override leaves what exists alone.
TEST(Dotenv, ALongFileLoadsWhole) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "KELO_T_MANY_" + std::to_string(i);
    env.Unset(name);
    text += name + "=v" + std::to_string(i) + "\n";
  }
  env.Set("KELO_T_MANY_7", "kept");
  dir.WriteFile(".env", text);
  ASSERT_TRUE(loadDotenv(".env", false));
  EXPECT_EQ(lookupEnv("KELO_T_MANY_0"), "v0");
  EXPECT_EQ(lookupEnv("KELO_T_MANY_1999"), "v1999");
  EXPECT_EQ(lookupEnv("KELO_T_MANY_7"), "kept");
  ASSERT_TRUE(loadDotenv(".env", true));
  EXPECT_EQ(lookupEnv("KELO_T_MANY_7"), "v7");
  // setenv and unsetenv still work on the environment the load built.
  setEnv("KELO_T_MANY_0", "changed");
  EXPECT_EQ(lookupEnv("KELO_T_MANY_0"), "changed");
  unsetEnv("KELO_T_MANY_1");
  EXPECT_FALSE(lookupEnv("KELO_T_MANY_1").has_value());
}

}  // namespace
}  // namespace kelo
