#pragma once
// What a setting's text means: the kinds of value the settings table knows, the one boolean
// grammar every switch shares, and the parsers of the settings whose words are their own. Pure:
// each parser reads only the text it is given, and a value it refuses is an error naming the
// setting, the value and what it takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelo {

enum class SettingType {
  kString,      // any text
  kPath,        // a path, relative to the working directory unless absolute
  kBoolean,     // true, false, 1 or 0, any case, blanks around ignored
  kExactlyOne,  // on only when the value is the one character "1", untrimmed: the agent's first
                // switches (debug, certificate checks) kept this rule, so "true" or " 1" leaves
                // them off
  kCount,       // a whole number
  kWords,       // one of the row's words, separated by "|" in the row
  kList,        // items separated by commas, blanks around each dropped
};

// The one boolean grammar: "true" or "1" is true, "false" or "0" false, any case, blanks around
// ignored; none for anything else, the empty text included.
std::optional<bool> booleanWord(std::string_view value);

// A switch that is off unless set: empty is false; a word booleanWord refuses is an error
// naming the setting, the value and the words it takes.
Result<bool> parseBoolean(std::string_view name, std::string_view value);

// Whether value (trimmed) is one of words, separated by "|" ("1.5|1.6").
bool isOneOfWords(std::string_view value, std::string_view words);

inline constexpr char kDefaultSbomSpecVersion[] = "1.5";
// The run's default for the bytes the SBOM's hashing reads (KELO_SBOM_HASH_LIMIT_MB).
inline constexpr int64_t kDefaultHashLimitBytes = int64_t{4096} << 20;

// KELO_DRY_RUN: the boolean grammar, empty being false, or "auto" (any case, blanks around
// ignored), a dry run exactly when no key is set (key_set: KELO_API_KEY is not blank), so that a
// pull request from a fork, which gets no secrets, keeps its SBOM. Anything else is an error
// naming the setting.
Result<bool> dryRunFromSetting(std::string_view setting, bool key_set);

// KELO_SBOM_HASHES: whether the SBOM carries the hashes of each module's artifacts. Resolving
// their files downloads what Gradle's cache lacks, which a run that only graphs never needs: on
// by default in a dry run only. The boolean grammar decides; anything else is an error naming the
// setting.
Result<bool> sbomHashesFromSetting(std::string_view setting, bool dry_run);

// KELO_SBOM_HASH_LIMIT_MB: the MiB of files a run hashes at most, a whole number above 0 (blanks
// ignored); empty is kDefaultHashLimitBytes. Anything else is an error naming the setting.
Result<int64_t> hashLimitFromSetting(std::string_view setting);

// KELO_SBOM_SPEC_VERSION: "1.5" (the default, also when blank) or "1.6"; anything else is an
// error naming the values allowed.
Result<std::string> sbomSpecVersionFromSetting(std::string_view setting);

}  // namespace kelo
