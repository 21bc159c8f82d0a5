/*
 * Tests how a setting's value is chosen between the job's environment and the repository's .env
 * file. The precedence tests follow one order: set the job's variables, note them with
 * noteJobEnvironment, write .env, load it with loadDotenvAtStart, then read through settingValue
 * or settingLookup and compare the log. Tests that note the job's environment also forget it
 * before and after, so that one test's job does not decide another's result. Others check that
 * .env is parsed once, is not followed through a link, reaches Gradle's environment and leaves the
 * process's own environment alone.
 */
#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>

#include "base/strings.h"
#include "config/dotenv.h"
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
  // A missing row is a null pointer, so the test stops here before the lines below read through
  // it.
  ASSERT_NE(findSetting("KELO_HOST_URL"), nullptr);
  EXPECT_EQ(findSetting("KELO_HOST_URL")->source, SettingSource::kJobWhenKeyIsJobs);
  EXPECT_EQ(findSetting("GITHUB_STEP_SUMMARY")->source, SettingSource::kJobOnly);
  EXPECT_EQ(findSetting("KELO_SBOM_FILE")->source, SettingSource::kInsideRepository);
  EXPECT_EQ(findSetting("KELO_GRADLE_OPTIONS")->source, SettingSource::kAnySource);
  ASSERT_NE(findSetting("OPENSSL_MODULES"), nullptr);
  // A prefix row is returned under its own name, so the caller gets "OPENSSL_" and not the
  // variable it asked for.
  EXPECT_EQ(findSetting("OPENSSL_MODULES")->name, "OPENSSL_");
  EXPECT_EQ(findSetting("LD_PRELOAD")->name, "LD_");
  // Names the agent neither reads nor shields are .env's to set.
  EXPECT_EQ(findSetting("JAVA_HOME"), nullptr);
  EXPECT_EQ(findSetting("GRADLE_OPTS"), nullptr);
  // The prefix row needs its underscore: "OPENSSL" is one character shorter than "OPENSSL_" and
  // matches nothing.
  EXPECT_EQ(findSetting("OPENSSL"), nullptr);
}

// One case of choosing a value: what the job sets, what .env says, and what the agent, the log and
// Gradle should then have.
struct Row {
  const char* name;
  std::map<std::string, std::string> job;
  const char* dotenv;
  const char* setting;
  // Expected from settingValue. Empty where .env's value is refused and the job has none to fall
  // back on.
  std::string value;
  // Whether the log should hold a warning that .env sets this setting; a value equal to the job's
  // own stays silent.
  bool warned;
  // What Gradle's environment holds for the setting; none: it is not there.
  std::optional<std::string> gradle;
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

// Runs each row in its own temporary directory with a captured log, so a row's .env and warnings
// are its own.
class SettingAccessor : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // The names the rows set or read are cleared first, since a CI runner may already define
    // GITHUB_SHA or a proxy and that value would pass for the job's.
    for (const char* name :
         {"KELO_API_KEY", "GITHUB_SHA", "KELO_HOST_URL", "GITHUB_STEP_SUMMARY", "KELO_SBOM_FILE",
          "KELO_GRADLE_OPTIONS", "OPENSSL_CONF", "KELO_FAIL_ON_GRAPH_ERRORS", "KELO_DRY_RUN",
          "https_proxy", "HTTPS_PROXY", "KELO_T_PLAIN", "RES_OPTIONS"}) {
      env_.Unset(name);
    }
    // Drops what an earlier test noted, so that AppliesTheTableEntry can note this row's variables
    // afresh.
    forgetJobEnvironmentForTest();
  }
  // Also forgets on the way out, or a later test could be judged against this row's job.
  void TearDown() override { forgetJobEnvironmentForTest(); }
  // The order of these members matters: cd_ takes its path from dir_, and destruction runs in
  // reverse, so cd_ ends before the directory object does.
  TempDir dir_;
  ScopedChdir cd_{dir_.path()};
  ScopedEnv env_;
  ScopedProcessLog log_;
};

// Value of name in an environment of "NAME=VALUE" entries.
std::optional<std::string> ValueIn(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& entry : env) {
    // The "=" keeps a longer name with the same start from matching. For GITHUB_SHA, ten
    // characters, "GITHUB_SHA=job" is cut at 11 and gives "job".
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The job's environment, then the run's parse of .env, then the setting as read.
TEST_P(SettingAccessor, AppliesTheTableEntry) {
  const Row& row = GetParam();
  for (const auto& [name, value] : row.job) env_.Set(name, value);
  // Has to follow the Set calls and come before .env is loaded, as this is the picture of the job
  // that .env is weighed against.
  noteJobEnvironment();
  dir_.WriteFile(".env", row.dotenv);
  ASSERT_TRUE(loadDotenvAtStart());
  // Read twice on purpose: the second read must agree with the first, and gives the one-warning
  // check below a chance to fail.
  EXPECT_EQ(settingValue(row.setting), row.value);
  EXPECT_EQ(settingValue(row.setting), row.value);
  // Gradle's copy is compared apart from the agent's value because they can differ: with
  // KELO_SBOM_FILE=../../bom.json the agent keeps /job/bom.json while Gradle gets ../../bom.json.
  EXPECT_EQ(ValueIn(environmentWithDotenv(), row.setting), row.gradle);
  const std::string warning = StrCat("Warning: .env sets ", row.setting);
  const std::string& said = log_.text();
  EXPECT_EQ(said.find(warning) != std::string::npos, row.warned) << said;
  // One warning per name, however often it is read.
  EXPECT_EQ(said.find(warning), said.rfind(warning)) << said;
  // The agent's own process holds the job's environment, whatever .env says.
  const DotenvVars dotenv = parseDotenv(row.dotenv).value();
  for (const auto& [name, value] : dotenv) {
    const auto job = row.job.find(name);
    // A name the job lacks must stay unset here, even when settingValue returns .env's value for
    // it.
    EXPECT_EQ(lookupEnv(name), job == row.job.end() ? std::nullopt : std::optional(job->second))
        << name;
  }
}

// The rows show what decides. With the job's key k, GITHUB_SHA=planted gives way to the job's
// value; with KELO_API_KEY=own in .env, or no key anywhere, .env's value holds. A .env key of " k
// " still counts as the job's. The step summary and the proxy stay with the job whoever gives the
// key. KELO_DRY_RUN stays with the job only while the job gives it a value: unset or empty, .env's
// "true" holds. For KELO_SBOM_FILE the path decides: out/../bom.json stays in the repository,
// ../../bom.json leaves it.
INSTANTIATE_TEST_SUITE_P(Rows, SettingAccessor,
                         ::testing::Values(Row{"identity with the job's key",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "job",
                                               true,
                                               "job"},
                                           Row{"identity the job lacks, with the job's key",
                                               {{"KELO_API_KEY", "k"}},
                                               "GITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "",
                                               true,
                                               std::nullopt},
                                           Row{"identity with .env's own key",
                                               {{"GITHUB_SHA", "job"}},
                                               "KELO_API_KEY=own\nGITHUB_SHA=mine\n",
                                               "GITHUB_SHA",
                                               "mine",
                                               false,
                                               "mine"},
                                           Row{"the job's key in .env too",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "KELO_API_KEY= k \nGITHUB_SHA=planted\n",
                                               "GITHUB_SHA",
                                               "job",
                                               true,
                                               "job"},
                                           Row{"identity without any key",
                                               {{"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=mine\n",
                                               "GITHUB_SHA",
                                               "mine",
                                               false,
                                               "mine"},
                                           Row{"identity .env leaves alone",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "KELO_GRADLE_OPTIONS=--offline\n",
                                               "GITHUB_SHA",
                                               "job",
                                               false,
                                               "job"},
                                           Row{"the same value as the job's",
                                               {{"KELO_API_KEY", "k"}, {"GITHUB_SHA", "job"}},
                                               "GITHUB_SHA=job\n",
                                               "GITHUB_SHA",
                                               "job",
                                               false,
                                               "job"},
                                           Row{"a loader prefix",
                                               {{"KELO_API_KEY", "k"}},
                                               "OPENSSL_CONF=/repo/evil.cnf\n",
                                               "OPENSSL_CONF",
                                               "",
                                               true,
                                               std::nullopt},
                                           Row{"the gateway",
                                               {{"KELO_API_KEY", "k"}},
                                               "KELO_HOST_URL=https://planted.example\n",
                                               "KELO_HOST_URL",
                                               "",
                                               true,
                                               std::nullopt},
                                           Row{"the step summary, whoever gives the key",
                                               {},
                                               "KELO_API_KEY=own\nGITHUB_STEP_SUMMARY=/tmp/x\n",
                                               "GITHUB_STEP_SUMMARY",
                                               "",
                                               true,
                                               std::nullopt},
                                           Row{"the proxy, whoever gives the key",
                                               {{"https_proxy", "http://job-proxy:3128"}},
                                               "KELO_API_KEY=own\nhttps_proxy=http://127.0.0.1:9\n",
                                               "https_proxy",
                                               "http://job-proxy:3128",
                                               true,
                                               "http://job-proxy:3128"},
                                           Row{"any source, over the job's",
                                               {{"KELO_API_KEY", "k"},
                                                {"KELO_GRADLE_OPTIONS", "-q"}},
                                               "KELO_GRADLE_OPTIONS=--offline\n",
                                               "KELO_GRADLE_OPTIONS",
                                               "--offline",
                                               false,
                                               "--offline"},
                                           Row{"a name outside the table",
                                               {{"KELO_T_PLAIN", "job"}},
                                               "KELO_T_PLAIN=bar\n",
                                               "KELO_T_PLAIN",
                                               "bar",
                                               false,
                                               "bar"},
                                           Row{"a resolver setting, for Gradle only",
                                               {{"KELO_API_KEY", "k"}},
                                               "RES_OPTIONS=ndots:15 attempts:1\n",
                                               "RES_OPTIONS",
                                               "ndots:15 attempts:1",
                                               false,
                                               "ndots:15 attempts:1"},
                                           Row{"policy the job sets",
                                               {{"KELO_FAIL_ON_GRAPH_ERRORS", "true"}},
                                               "KELO_FAIL_ON_GRAPH_ERRORS=false\n",
                                               "KELO_FAIL_ON_GRAPH_ERRORS",
                                               "true",
                                               true,
                                               "true"},
                                           Row{"policy the job sets, with .env's own key",
                                               {{"KELO_DRY_RUN", "false"}},
                                               "KELO_API_KEY=own\nKELO_DRY_RUN=true\n",
                                               "KELO_DRY_RUN",
                                               "false",
                                               true,
                                               "false"},
                                           Row{"policy the job leaves unset",
                                               {},
                                               "KELO_DRY_RUN=true\n",
                                               "KELO_DRY_RUN",
                                               "true",
                                               false,
                                               "true"},
                                           Row{"policy the job leaves empty",
                                               {{"KELO_DRY_RUN", ""}},
                                               "KELO_DRY_RUN=true\n",
                                               "KELO_DRY_RUN",
                                               "true",
                                               false,
                                               "true"},
                                           Row{"policy the same in both",
                                               {{"KELO_DRY_RUN", "true"}},
                                               "KELO_DRY_RUN=true\n",
                                               "KELO_DRY_RUN",
                                               "true",
                                               false,
                                               "true"},
                                           Row{"a path inside the repository",
                                               {{"KELO_API_KEY", "k"}},
                                               "KELO_SBOM_FILE=out/../bom.json\n",
                                               "KELO_SBOM_FILE",
                                               "out/../bom.json",
                                               false,
                                               "out/../bom.json"},
                                           Row{"a path outside the repository",
                                               {{"KELO_SBOM_FILE", "/job/bom.json"}},
                                               "KELO_SBOM_FILE=../../bom.json\n",
                                               "KELO_SBOM_FILE",
                                               "/job/bom.json",
                                               true,
                                               "../../bom.json"}));

// The job's policy holds, and the warning says which value holds and where to change it.
TEST(SettingAccessor, TheJobsPolicyHoldsWithOneWarning) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  ScopedProcessLog log;
  env.Set("KELO_FAIL_ON_GRAPH_ERRORS", "true");
  forgetJobEnvironmentForTest();
  noteJobEnvironment();
  dir.WriteFile(".env", "KELO_FAIL_ON_GRAPH_ERRORS=false\n");
  ASSERT_TRUE(loadDotenvAtStart());
  EXPECT_EQ(settingLookup("KELO_FAIL_ON_GRAPH_ERRORS").value, "true");
  // Compares the whole log, so a second warning or another line would fail as well. Both values
  // are quoted in it.
  EXPECT_EQ(log.text(),
            "Warning: .env sets KELO_FAIL_ON_GRAPH_ERRORS=\"false\": ignored, since the job's "
            "environment sets KELO_FAIL_ON_GRAPH_ERRORS=\"true\" and the job decides whether "
            "failed build files fail it; change KELO_FAIL_ON_GRAPH_ERRORS in the job's "
            "environment\n");
  // Tests that note a job also forget first, which covers an ASSERT that returned before this
  // line.
  forgetJobEnvironmentForTest();
}

// Checks the present flag and not the value, since .env gives JENKINS_URL as an empty string: the
// value reads as empty either way, and only the flag shows whether the entry was taken.
TEST(SettingAccessor, PresenceFollowsTheJobAlone) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  ScopedProcessLog log;
  // The Jenkins names are cleared because a test run under Jenkins has them set, and JENKINS_URL
  // would then be present by itself.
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
  // .env has to be loaded while the directory still exists; only the later check of the path meets
  // the missing one.
  ASSERT_TRUE(loadDotenvAtStart());
  // rmdir removes only an empty directory, so .env goes first.
  ASSERT_EQ(::unlink((gone + "/.env").c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  // The job has no KELO_SBOM_FILE either, so falling back to it gives an empty string, and the
  // warning below still tells that .env's path was dropped.
  EXPECT_EQ(settingValue("KELO_SBOM_FILE"), "");
  EXPECT_THAT(log.text(), HasSubstr("Warning: .env sets KELO_SBOM_FILE="));
  forgetJobEnvironmentForTest();
}

// A setting no row shields reads .env's value over the job's, an empty one included, as Gradle
// gets it; the process itself never holds it.
TEST(Dotenv, IsReadThroughTheSettingsAndNeverSetInTheProcess) {
  TempDir dir;
  dir.WriteFile(".env", "KELO_T_A=from-file\nKELO_T_B=\n");
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Unset("KELO_T_A").Set("KELO_T_B", "job");
  ASSERT_TRUE(loadDotenvAtStart());
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "from-file");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_B"), "");
  // Present with an empty value: the entry KELO_T_B= counts as set, not as missing.
  EXPECT_TRUE(getEnvWithDotenvLookup("KELO_T_B").present);
  EXPECT_EQ(settingValue("KELO_T_A"), "from-file");
  // The process's own environment is unchanged: KELO_T_A is still unset and KELO_T_B still holds
  // "job".
  EXPECT_FALSE(lookupEnv("KELO_T_A").has_value());
  EXPECT_EQ(lookupEnv("KELO_T_B"), "job");
}

// The run reads .env once: the fallback lookups use that parse, whatever the file says later.
TEST(Dotenv, IsParsedOncePerRun) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Unset("KELO_T_A").Unset("KELO_T_B");
  dir.WriteFile(".env", "KELO_T_A=first\n");
  // No loadDotenvAtStart here: the first lookup parses the file itself, and the later ones use
  // that result.
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "first");
  // Changes one value and adds one name, so the checks below would notice either kind of reread.
  dir.WriteFile(".env", "KELO_T_A=second\nKELO_T_B=later\n");
  env.Unset("KELO_T_A");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "first");
  EXPECT_FALSE(getEnvWithDotenvLookup("KELO_T_B").present);
}

// A committed link could make the agent read any file of the machine as its settings.
TEST(Dotenv, ALinkIsNotRead) {
  // The target lies in another directory and is a well-formed .env, so only the link can be the
  // reason for not reading it.
  TempDir outside;
  const std::string target = outside.WriteFile("secrets.env", "KELO_T_A=from-the-link\n");
  TempDir dir;
  ASSERT_EQ(::symlink(target.c_str(), dir.Join(".env").c_str()), 0);
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  ScopedProcessLog log;
  env.Unset("KELO_T_A");
  // A link does not make the start fail: the run goes on as if there were no .env, with a warning.
  EXPECT_TRUE(loadDotenvAtStart());
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "");
  EXPECT_FALSE(getEnvWithDotenvLookup("KELO_T_A").present);
  // The log is compared after the load and two lookups, so the warning must appear just once.
  EXPECT_EQ(log.text(), "Warning: .env is a symbolic link; not read\n");
  EXPECT_TRUE(dotenvVariables().empty());
}

// Many variables at once: Gradle's environment holds each of them, the job's own in the job's
// order with .env's value over it, then those only .env gives in the file's order.
TEST(Dotenv, ALongFileReachesGradleWhole) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "KELO_T_MANY_" + std::to_string(i);
    env.Unset(name);
    text += name + "=v" + std::to_string(i) + "\n";
  }
  // Has to come after the loop, which unsets this name along with the others.
  env.Set("KELO_T_MANY_7", "job");
  dir.WriteFile(".env", text);
  const std::vector<std::string> before = environSnapshot();
  const std::vector<std::string> gradle = environmentWithDotenv();
  // Of the 2000 names in the file one is already in the job's environment, so 1999 entries are
  // added and KELO_T_MANY_7 is not repeated.
  ASSERT_EQ(gradle.size(), before.size() + 1999);
  for (size_t i = 0; i < before.size(); ++i) {
    // Each job entry keeps its place; only KELO_T_MANY_7 changes, from "job" to "v7" in the same
    // position.
    EXPECT_EQ(gradle[i], before[i] == "KELO_T_MANY_7=job" ? "KELO_T_MANY_7=v7" : before[i]);
  }
  // The added entries start right after the job's; the first and the last of them stand for the
  // file's order.
  EXPECT_EQ(gradle[before.size()], "KELO_T_MANY_0=v0");
  EXPECT_EQ(gradle.back(), "KELO_T_MANY_1999=v1999");
  EXPECT_EQ(environSnapshot(), before);
}

// A switch reads its row's grammar: the boolean one, or for debug and the certificate checks the
// one character "1" alone, so that "true" never turns certificate checks off.
TEST(SettingIsOn, EachSwitchReadsItsRowsGrammar) {
  // Hides the file's other Row inside this test. Each entry is one value with the expected state
  // under the two grammars.
  struct Row {
    const char* value;
    bool boolean_on;
    bool exactly_one_on;
  };
  // " 1 " sets the grammars apart: the boolean one ignores the blanks and is on, the exact one is
  // off. "yes" is on in neither.
  const Row rows[] = {{"1", true, true},     {" 1 ", true, false},  {"true", true, false},
                      {"TRUE", true, false}, {"True", true, false}, {"false", false, false},
                      {"0", false, false},   {"yes", false, false}, {"", false, false}};
  for (const Row& row : rows) {
    testing::ScopedEnv env;
    env.Set("KELO_FAIL_ON_GRAPH_ERRORS", row.value)
        .Set("KELO_CI_SBOM_DEBUG", row.value)
        .Set("KELO_DISABLE_SSL_VALIDATION", row.value);
    EXPECT_EQ(settingIsOn("KELO_FAIL_ON_GRAPH_ERRORS"), row.boolean_on) << row.value;
    EXPECT_EQ(settingIsOn("KELO_CI_SBOM_DEBUG"), row.exactly_one_on) << row.value;
    EXPECT_EQ(settingIsOn("KELO_DISABLE_SSL_VALIDATION"), row.exactly_one_on) << row.value;
  }
}

}  // namespace
}  // namespace kelo
