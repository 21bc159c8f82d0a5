/*
 * Warns about switch values outside their grammar and about variable names that look like a
 * misspelt KELO_ setting. warnAboutSettings gathers the names from the environment and from .env
 * and passes each to closeKeloSetting, which compares it with names drawn from the settings table,
 * so a new KELO_ row there is known here without further work. Nothing is corrected: the checks
 * only warn.
 */
#include "config/settings_check.h"

#include <algorithm>
#include <set>

#include "base/logger.h"
#include "base/strings.h"
#include "base/warn.h"
#include "config/env.h"
#include "config/settings.h"

namespace kelo {
namespace {

constexpr std::string_view kPrefix = "KELO_";

// Upper case without underscores: KELO_APIKEY and kelo_api_key both read KELOAPIKEY.
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : ToUpperAscii(name)) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the first
// i letters of a into the first j of b. diagonal holds the previous pass's row[j - 1], which has
// been overwritten by then. KELOAPIKY and KELOAPIKEY are 1 apart.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<std::string_view>& knownKeloSettings() {
  static const auto* names = [] {
    auto* out = new std::vector<std::string_view>;
    for (const SettingEntry& entry : settingsTable()) {
      if (!entry.prefix && entry.name.starts_with(kPrefix)) out->push_back(entry.name);
    }
    return out;
  }();
  return *names;
}

std::optional<std::string_view> closeKeloSetting(std::string_view name) {
  const auto& known = knownKeloSettings();
  // A correct name must leave here, or it would match itself below.
  if (std::find(known.begin(), known.end(), name) != known.end()) return std::nullopt;
  const std::string upper = ToUpperAscii(name);
  if (!upper.starts_with(kPrefix)) return std::nullopt;
  const std::string folded = Folded(name);
  const std::string_view tail = std::string_view(upper).substr(kPrefix.size());
  // The first candidate that fits is returned, so the table's order decides between several.
  for (std::string_view candidate : known) {
    const std::string candidate_folded = Folded(candidate);
    if (folded == candidate_folded) return candidate;
    // Two letters off is a typing slip only in a name long enough to tell apart.
    if (folded.size() >= 8 && EditDistance(folded, candidate_folded) <= 2) return candidate;
    // Catches shortened names: KELO_DEBUG gives the tail DEBUG, which ends KELO_CI_SBOM_DEBUG, and
    // KELO_GRADLE begins KELO_GRADLE_OPTIONS.
    if (tail.size() >= 4 &&
        (candidate.ends_with(StrCat("_", tail)) || candidate.starts_with(StrCat(upper, "_")))) {
      return candidate;
    }
  }
  return std::nullopt;
}

void warnAboutSettings() {
  // The switches in the order their warnings have always come; each row says what its value
  // outside the boolean grammar leaves in place.
  for (std::string_view name :
       {"KELO_CI_SBOM_DEBUG", "KELO_DISABLE_SSL_VALIDATION", "KELO_FAIL_ON_GRAPH_ERRORS"}) {
    // The listed names all have rows, so this is not null; a name added to the list needs a row
    // too.
    const SettingEntry* flag = findSetting(name);
    const std::string value = settingValue(name);
    // The same test as in settingIsOn, so the warning agrees with how the switch is read.
    const bool understood =
        flag->type == SettingType::kExactlyOne ? value == "1" : booleanWord(value).has_value();
    if (value.empty() || understood) continue;
    Warn(StrCat(name, "=", Quote(value), " is not ", Quote(flag->accepted), ": ", flag->otherwise));
  }
  // The names of the job's environment, then those only .env gives.
  std::vector<std::string> names;
  // A name given by both sources is checked once.
  std::set<std::string, std::less<>> seen;
  for (const std::string& entry : environSnapshot()) {
    std::string name = entry.substr(0, entry.find('='));
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  for (const auto& entry : dotenvVariables()) {
    if (seen.insert(entry.first).second) names.push_back(entry.first);
  }
  for (const std::string& name : names) {
    if (auto meant = closeKeloSetting(name)) {
      Warn(StrCat(name, " is not a setting of kelo-ci-sbom and is ignored; did you mean ", *meant,
                  "?"));
    }
  }
}

bool failOnGraphErrors() { return settingIsOn("KELO_FAIL_ON_GRAPH_ERRORS"); }

}  // namespace kelo
