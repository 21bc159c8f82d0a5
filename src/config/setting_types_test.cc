/*
 * Checks the setting parsers on plain strings, without touching the process environment. Accepted
 * and refused words are tried in small tables. Refusals are matched on part of the message, or on
 * all of it for parseBoolean, since that text is what tells a user how to repair the setting.
 * Parsers with a second input run under both of its values.
 */
#include "config/setting_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace kelo {
namespace {

using ::testing::HasSubstr;

// Every switch shares one grammar: whatever a setting's row says, "TRUE" means what "true" does.
TEST(BooleanWord, TrueFalseOneZeroInAnyCase) {
  // The misses sit close to accepted words: "01" and "1.0" would pass a numeric reading, "t" and
  // "true!" a looser match on letters.
  const struct {
    const char* value;
    std::optional<bool> meant;
  } kCases[] = {
      {"true", true},       {"TRUE", true},          {" True\t", true},     {"1", true},
      {" 1 ", true},        {"false", false},        {"FaLsE", false},      {"0", false},
      {" 0", false},        {"", std::nullopt},      {"yes", std::nullopt}, {"on", std::nullopt},
      {"01", std::nullopt}, {"true!", std::nullopt}, {"t", std::nullopt},   {"1.0", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(booleanWord(c.value), c.meant) << '"' << c.value << '"';
}

TEST(ParseBoolean, EmptyIsOffAndAnOtherWordIsAnErrorNamingTheWords) {
  EXPECT_EQ(parseBoolean("KELO_X", ""), false);
  EXPECT_EQ(parseBoolean("KELO_X", " \t"), false);
  EXPECT_EQ(parseBoolean("KELO_X", "True"), true);
  const auto r = parseBoolean("KELO_X", "yes");
  // ASSERT ends the test when a value comes back, so error() is read only from a failure.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "KELO_X=\"yes\" is neither true nor false; set it to true or 1, false or 0 (any "
            "case), or leave it unset");
}

TEST(IsOneOfWords, MatchesAWholeWordOnly) {
  EXPECT_TRUE(isOneOfWords("1.5", "1.5|1.6"));
  EXPECT_TRUE(isOneOfWords(" 1.6 ", "1.5|1.6"));
  EXPECT_TRUE(isOneOfWords("build", "file|build"));
  // "1" starts the first word and "1.5|1.6" is the whole list, so a plain substring search would
  // accept both.
  EXPECT_FALSE(isOneOfWords("1", "1.5|1.6"));
  EXPECT_FALSE(isOneOfWords("1.5|1.6", "1.5|1.6"));
  EXPECT_FALSE(isOneOfWords("", "1.5|1.6"));
  EXPECT_FALSE(isOneOfWords("FILE", "file|build"));
}

TEST(SpecVersionSetting, TakesOneFiveOrOneSix) {
  EXPECT_EQ(sbomSpecVersionFromSetting(""), "1.5");
  EXPECT_EQ(sbomSpecVersionFromSetting(" 1.6 "), "1.6");
  for (const char* bad : {"1.4", "1.7", "v1.5", "latest"}) {
    auto r = sbomSpecVersionFromSetting(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr("set it to 1.5 (the default) or 1.6"));
  }
}

TEST(HashLimitSetting, ReadsMebibytesAndRefusesTheRest) {
  EXPECT_EQ(hashLimitFromSetting(""), kDefaultHashLimitBytes);
  EXPECT_EQ(hashLimitFromSetting(" 10 "), int64_t{10} << 20);
  // Three grounds for refusal: "0" and "-1" are below the range, "1.5" and "10MB" leave characters
  // unread, and "99999999999" parses but exceeds 2^30.
  for (const char* bad : {"0", "-1", "1.5", "10MB", "99999999999"}) {
    auto r = hashLimitFromSetting(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr("KELO_SBOM_HASH_LIMIT_MB="));
  }
}

TEST(DryRunSetting, ReadsTrueFalseAutoAndRefusesTheRest) {
  // key_set may matter for auto alone, so the fixed words must give the same answer under both
  // values.
  for (bool key_set : {false, true}) {
    for (const char* on : {"true", " TRUE ", "1"}) {
      EXPECT_EQ(dryRunFromSetting(on, key_set), true) << on;
    }
    for (const char* off : {"", "false", "0", "False"}) {
      EXPECT_EQ(dryRunFromSetting(off, key_set), false) << off;
    }
    // auto: a dry run exactly when there is no key.
    for (const char* automatic : {"auto", " AUTO "}) {
      EXPECT_EQ(dryRunFromSetting(automatic, key_set), !key_set) << automatic;
    }
  }
  // "automatic" begins with auto, which pins the match to the whole word.
  for (const char* bad : {"yes", "on", "true!", "automatic"}) {
    auto r = dryRunFromSetting(bad, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr("set it to true"));
  }
}

// Unset follows the run's kind (on in a dry run only); a word decides either way.
TEST(SbomHashesSetting, UnsetFollowsTheDryRunAndAWordDecides) {
  // Running both kinds shows "TRUE" winning outside a dry run and "0" winning inside one.
  for (bool dry_run : {false, true}) {
    EXPECT_EQ(sbomHashesFromSetting("", dry_run), dry_run);
    EXPECT_EQ(sbomHashesFromSetting(" ", dry_run), dry_run);
    EXPECT_EQ(sbomHashesFromSetting("TRUE", dry_run), true);
    EXPECT_EQ(sbomHashesFromSetting("0", dry_run), false);
    auto r = sbomHashesFromSetting("sha256", dry_run);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("KELO_SBOM_HASHES=\"sha256\" is neither true nor "
                                               "false; set it to true"));
  }
}

}  // namespace
}  // namespace kelo
