/*
 * Tests the warnings about settings that have no effect and the switch that fails the step. One
 * table feeds closeKeloSetting names that should or should not resolve to a known setting. The
 * other tests put values into the environment, then run warnAboutSettings and compare the captured
 * process log, or read failOnGraphErrors back for a list of values.
 */
#include "config/settings_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capture_writer.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct CloseCase {
  const char* name;
  const char* meant;  // nullptr: no warning
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseSetting : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseSetting, NamesTheSettingMeant) {
  const CloseCase& c = GetParam();
  const auto meant = closeKeloSetting(c.name);
  if (c.meant == nullptr) {
    // The message is evaluated only when the check fails, which is when meant holds a value, so
    // the dereference never reads an empty optional.
    EXPECT_FALSE(meant.has_value()) << *meant;
  } else {
    // Stops the test here on an empty result; the next line dereferences it.
    ASSERT_TRUE(meant.has_value());
    EXPECT_EQ(*meant, c.meant);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseSetting,
    ::testing::Values(
        CloseCase{"KELO_APIKEY", "KELO_API_KEY"}, CloseCase{"kelo_api_key", "KELO_API_KEY"},
        CloseCase{"KELO_DEBUG", "KELO_CI_SBOM_DEBUG"}, CloseCase{"KELO_HOST", "KELO_HOST_URL"},
        CloseCase{"KELO_USE_CPU_NUM", "KELO_USE_CPUS_NUM"},
        CloseCase{"KELO_FAIL_ON_GRAPH_ERROR", "KELO_FAIL_ON_GRAPH_ERRORS"},
        CloseCase{"KELO_EXCLUDE_PATH", "KELO_EXCLUDE_PATHS"},
        // Known settings, and names like no setting, give no warning.
        CloseCase{"KELO_API_KEY", nullptr}, CloseCase{"KELO_GENERIC_CI", nullptr},
        CloseCase{"KELO_SEEN_BY_GRADLE", nullptr}, CloseCase{"KELO_DEV_GATEWAY_TOKEN", nullptr},
        CloseCase{"KELO_X", nullptr}, CloseCase{"API_KEY", nullptr}),
    [](const auto& info) {
      std::string name = info.param.name;
      // The suffix marks rows that expect no suggestion, as in KELO_X_none. The names consist of
      // letters and underscores, which GoogleTest takes in a test name.
      if (info.param.meant == nullptr) name += "_none";
      return name;
    });

TEST(WarnAboutSettings, UnknownValuesAndCloseNamesButNeverASecret) {
  testing::ScopedEnv env;
  env.Set("KELO_DISABLE_SSL_VALIDATION", "true")
      .Set("KELO_CI_SBOM_DEBUG", " 1")
      .Set("KELO_FAIL_ON_GRAPH_ERRORS", "yes")
      .Set("KELO_APIKEY", "very-secret-value")
      .Set("KELO_DEBUG", "1");
  testing::ScopedProcessLog log;
  warnAboutSettings();
  const std::string text = log.text();
  // One substring holds all three lines, so their order and adjacency count too: debug,
  // certificates, graph errors, not the order of the Set calls above. The blank in " 1" is enough
  // to leave debug off.
  EXPECT_THAT(text, HasSubstr("Warning: KELO_CI_SBOM_DEBUG=\" 1\" is not \"1\": debug mode "
                              "stays off\nWarning: KELO_DISABLE_SSL_VALIDATION=\"true\" is not "
                              "\"1\": certificate validation stays on\nWarning: "
                              "KELO_FAIL_ON_GRAPH_ERRORS=\"yes\" is not \"true\": failed build "
                              "files do not fail the step\n"));
  EXPECT_THAT(text, HasSubstr("Warning: KELO_APIKEY is not a setting of kelo-ci-sbom and is "
                              "ignored; did you mean KELO_API_KEY?\n"));
  EXPECT_THAT(text, HasSubstr("did you mean KELO_CI_SBOM_DEBUG?\n"));
  EXPECT_THAT(text, Not(HasSubstr("very-secret-value")));
}

TEST(WarnAboutSettings, AcceptedValuesAreSilent) {
  testing::ScopedEnv env;
  // " False " passes without a warning although it leaves the switch off: blanks and letter case
  // do not matter to the boolean grammar.
  env.Set("KELO_DISABLE_SSL_VALIDATION", "1")
      .Set("KELO_CI_SBOM_DEBUG", "1")
      .Set("KELO_FAIL_ON_GRAPH_ERRORS", " False ");
  testing::ScopedProcessLog log;
  warnAboutSettings();
  EXPECT_THAT(log.text(), Not(HasSubstr("KELO_")));
}

TEST(FailOnGraphErrors, FollowsTheSwitch) {
  for (const auto& [value, on] :
       {std::pair{"true", true}, std::pair{" 1 ", true}, std::pair{"TRUE", true},
        std::pair{"false", false}, std::pair{"yes", false}, std::pair{"", false}}) {
    testing::ScopedEnv env;
    env.Set("KELO_FAIL_ON_GRAPH_ERRORS", value);
    EXPECT_EQ(failOnGraphErrors(), on) << value;
  }
}

}  // namespace
}  // namespace kelo
