#pragma once
// Where each setting may come from: one table, and one accessor that applies it. The repository
// may commit a ".env"; it must not decide who the job is, what the agent trusts, where it looks,
// what code it loads or the job's own policy, so the table marks each setting the job alone may
// give, and those where the job's value wins. The agent reads every setting here; .env's values
// reach it only through this accessor, and Gradle through environmentWithDotenv. Thread-safe.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "config/setting_types.h"

namespace kelo {

enum class SettingSource {
  kAnySource,         // the repository's .env over the job's environment, as Gradle gets them
  kJobOnly,           // the job's environment only, always
  kJobWhenKeyIsJobs,  // the job's environment only while KELO_API_KEY is the job's
  kJobWins,           // the job's environment when it gives a value, else the repository's .env
  kInsideRepository,  // a path: from .env only when it lies inside the working directory
};

struct SettingEntry {
  std::string_view name;  // the variable, or with prefix the start of every such name
  SettingSource source;
  // For the warning when .env's value is ignored: why only the job may say it.
  std::string_view why;
  bool prefix = false;
  // What the value means, and read by which parser of config/setting_types.h.
  SettingType type = SettingType::kString;
  // kWords: the words taken, separated by "|". kBoolean: the word the warning about a value
  // outside the grammar names as the one that turns it on.
  std::string_view accepted = {};
  // kBoolean: what stays in place when the value is outside the grammar.
  std::string_view otherwise = {};
};

// Every setting the agent reads or shields, in the order the configuration reference lists them.
std::span<const SettingEntry> settingsTable();
// The entry for a variable (an exact name, or the longest prefix entry that names it); none for a
// variable the agent neither reads nor shields, which .env may set freely.
const SettingEntry* findSetting(std::string_view name);

// Whether a switch is on: for a kBoolean row the boolean grammar's true, for a kExactlyOne row
// the value "1" alone. Any other value leaves it off, as its row's warning (warnAboutSettings)
// says.
bool settingIsOn(std::string_view name);

// KELO_API_KEY comes from the job's environment: the job set a non-blank key and .env gives no
// other one. A .env that gives its own key keeps the full override, as on a developer's machine.
bool keyFromJob();

// Whether the job's own environment holds a KELO_API_KEY that is not blank, whatever .env says.
bool jobGivesKey();

// Whether .env's value for name may stand (the job-only rules, the key's route and the job's
// policy). A value it may not set is ignored with one warning per name, saying to set it in the
// job's environment.
bool dotenvMaySet(std::string_view name);

// A setting's value with its table entry applied: .env's value where the entry lets it stand,
// else the job's; a job-only setting is read from the job's environment alone, a policy setting
// the job gives a value keeps that value, and a path .env names outside the working directory
// gives way to the job's own value. Warns once per name.
std::string settingValue(std::string_view name);
// The presence lookup: a variable that exists with an empty value counts as present.
EnvLookup settingLookup(std::string_view name);
// The same two lookups under their older names.
std::string getEnvWithDotenv(const std::string& name);
EnvLookup getEnvWithDotenvLookup(const std::string& name);

// The environment Gradle runs in: the agent's own (the job's) with every variable of .env that
// the table lets it set, replacing the job's value, in the environment's order then the file's.
std::vector<std::string> environmentWithDotenv();

// Forgets which warnings were said (tests only).
void forgetSettingWarningsForTest();

}  // namespace kelo
