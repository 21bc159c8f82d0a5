/*
 * Turns the text of settings into typed values, or into errors that tell the user what to write.
 * The parsers that return a Result settle blank text first, as a default, then try their words,
 * and quote the untrimmed text in the error so that stray blanks show. booleanWord is the shared
 * base: its nullopt lets a caller try a further word, such as auto, before failing.
 */
#include "config/setting_types.h"

#include <charconv>

#include "base/strings.h"

namespace kelo {

std::optional<bool> booleanWord(std::string_view value) {
  const std::string word = ToLowerAscii(TrimSpace(value));
  if (word == "true" || word == "1") return true;
  if (word == "false" || word == "0") return false;
  return std::nullopt;
}

Result<bool> parseBoolean(std::string_view name, std::string_view value) {
  if (TrimSpace(value).empty()) return false;
  if (auto on = booleanWord(value)) return *on;
  return Fail(StrCat(name, "=", Quote(value),
                     " is neither true nor false; set it to true or 1, false or 0 (any case), "
                     "or leave it unset"));
}

bool isOneOfWords(std::string_view value, std::string_view words) {
  const std::string_view v = TrimSpace(value);
  // For "1.6" in "1.5|1.6" the first pass compares "1.5" and drops four characters; the second
  // finds no bar, so substr(0, npos) is the whole rest and matches.
  while (true) {
    const size_t bar = words.find('|');
    if (words.substr(0, bar) == v) return true;
    if (bar == std::string_view::npos) return false;
    words.remove_prefix(bar + 1);
  }
}

Result<bool> dryRunFromSetting(std::string_view setting, bool key_set) {
  if (TrimSpace(setting).empty()) return false;
  if (auto on = booleanWord(setting)) return *on;
  if (ToLowerAscii(TrimSpace(setting)) == "auto") return !key_set;
  return Fail(StrCat("KELO_DRY_RUN=", Quote(setting),
                     " is neither true, false nor auto; set it to true for a run that sends "
                     "nothing, to auto for a dry run only when KELO_API_KEY is not set, or leave "
                     "it unset"));
}

Result<bool> sbomHashesFromSetting(std::string_view setting, bool dry_run) {
  if (TrimSpace(setting).empty()) return dry_run;
  if (auto on = booleanWord(setting)) return *on;
  return Fail(StrCat("KELO_SBOM_HASHES=", Quote(setting), " is neither true nor false; set it to ",
                     "true for the hashes of each module's files in the SBOM, false for none, or ",
                     "leave it unset (on in a dry run only)"));
}

Result<int64_t> hashLimitFromSetting(std::string_view setting) {
  const std::string_view value = TrimSpace(setting);
  if (value.empty()) return kDefaultHashLimitBytes;
  int64_t mib = 0;
  // from_chars reports success when it stops early, as at the M of "10MB", so end must be compared
  // too. "99999999999" fits an int64_t and is refused by the upper bound instead.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mib);
  // Up to a pebibyte: beyond it the bytes would not fit the count.
  if (ec != std::errc() || end != value.data() + value.size() || mib <= 0 || mib > (1 << 30)) {
    return Fail(StrCat("KELO_SBOM_HASH_LIMIT_MB=", Quote(setting),
                       " is not a whole number of MiB above 0; set it to the most the run may "
                       "hash (e.g. 4096), or leave it unset for ",
                       kDefaultHashLimitBytes >> 20));
  }
  // 10 gives 10485760; the largest value let through, 2^30, gives 2^50, which fits an int64_t.
  return mib << 20;
}

Result<std::string> sbomSpecVersionFromSetting(std::string_view setting) {
  const std::string_view value = TrimSpace(setting);
  if (value.empty()) return std::string(kDefaultSbomSpecVersion);
  if (isOneOfWords(value, "1.5|1.6")) return std::string(value);
  return Fail(StrCat("KELO_SBOM_SPEC_VERSION=", Quote(setting),
                     " is not a CycloneDX version the SBOM is written in; set it to 1.5 (the "
                     "default) or 1.6"));
}

}  // namespace kelo
