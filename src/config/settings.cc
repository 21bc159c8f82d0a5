/*
 * Decides for each variable whether the job's environment or the repository's .env supplies its
 * value. kSettings gives names a source rule, dotenvMaySet applies it, and Merged takes .env's
 * value when that is allowed and the job's otherwise; settingValue then adds the path check of
 * kInsideRepository. Many rules turn on where the key itself comes from, so keyFromJob is asked
 * anew each time and no answer is cached. The state kept here is the set of names already warned
 * about, behind a mutex.
 */
#include "config/settings.h"

#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <unordered_map>

#include "base/dir_walk.h"
#include "base/strings.h"
#include "base/warn.h"

namespace kelo {
namespace {

// Each reason is spliced into a warning after "since" or "and", so it stays a clause with no
// capital and no full stop.
constexpr std::string_view kWhoTheJobIs =
    "only the job says which repository, branch and commit it builds";
constexpr std::string_view kWhichPlatform = "only the job says which CI/CD platform runs it";
constexpr std::string_view kTrust =
    "only the job says what the agent's connections trust and which proxy they go through";
constexpr std::string_view kLoading =
    "only the job says how the agent's own process loads code and configuration";

using enum SettingSource;
using enum SettingType;

// A name without a row is free for .env to set, so a variable the job must own needs one here.
// Rows that stop after the reason keep the defaults: an exact name, kString and no accepted words.
// Row order does not change what findSetting returns while names are unique, but closeKeloSetting
// suggests the first KELO_ row that fits.
constexpr SettingEntry kSettings[] = {
    // The agent's own settings.
    {"KELO_API_KEY", kAnySource, ""},
    {"KELO_HOST_URL", kJobWhenKeyIsJobs,
     "the key goes only to the gateway the job's environment names"},
    {"KELO_DISABLE_SSL_VALIDATION", kJobWhenKeyIsJobs,
     "the gateway's certificate is checked as the job's environment says", false, kExactlyOne, "1",
     "certificate validation stays on"},
    {"KELO_CI_SBOM_DEBUG", kJobWins, "the job decides what its log shows", false, kExactlyOne, "1",
     "debug mode stays off"},
    {"KELO_DRY_RUN", kJobWins, "the job decides whether its run sends anything", false, kWords,
     "true|false|1|0|auto"},
    {"KELO_SBOM_SPEC_VERSION", kAnySource, "", false, kWords, "1.5|1.6"},
    {"KELO_SBOM_HASHES", kJobWins, "the job decides what its SBOM holds", false, kBoolean, "true"},
    {"KELO_SBOM_HASH_LIMIT_MB", kJobOnly,
     "only the job says how much of the machine's files the agent reads for hashes", false, kCount},
    {"KELO_GRADLE_OPTIONS", kAnySource, ""},
    {"KELO_USE_CPUS_NUM", kAnySource, "", false, kCount},
    {"KELO_GRADLE_MODE", kAnySource, "", false, kWords, "file|build"},
    {"KELO_EXCLUDE_PATHS", kAnySource, "", false, kList},
    {"KELO_GRADLE_INCLUDE_CONFIGURATIONS", kAnySource, ""},
    {"KELO_GRADLE_EXCLUDE_CONFIGURATIONS", kAnySource, ""},
    {"KELO_FAIL_ON_GRAPH_ERRORS", kJobWins, "the job decides whether failed build files fail it",
     false, kBoolean, "true", "failed build files do not fail the step"},
    {"KELO_OUTPUT_DIR", kInsideRepository, "the repository may only name paths inside itself",
     false, kPath},
    {"KELO_SBOM_FILE", kInsideRepository, "the repository may only name paths inside itself", false,
     kPath},
    // Where the scan starts and where the run writes outside the repository.
    {"BITBUCKET_CLONE_DIR", kJobWhenKeyIsJobs, "only the job says where its checkout is", false,
     kPath},
    {"GITHUB_STEP_SUMMARY", kJobOnly, "only the GitHub runner names the step summary's file", false,
     kPath},
    // Platform detection.
    {"GITLAB_CI", kJobWhenKeyIsJobs, kWhichPlatform},
    {"GITHUB_ACTIONS", kJobWhenKeyIsJobs, kWhichPlatform},
    {"BITBUCKET_BUILD_NUMBER", kJobWhenKeyIsJobs, kWhichPlatform},
    {"SYSTEM_TEAMPROJECTID", kJobWhenKeyIsJobs, kWhichPlatform},
    {"TF_BUILD", kJobWhenKeyIsJobs, kWhichPlatform},
    {"ENV_BUILD_FILE", kJobWhenKeyIsJobs, kWhichPlatform},
    {"SUMMARY_JSON", kJobWhenKeyIsJobs, kWhichPlatform},
    {"JENKINS_HOME", kJobWhenKeyIsJobs, kWhichPlatform},
    {"JENKINS_URL", kJobWhenKeyIsJobs, kWhichPlatform},
    {"KELO_GENERIC_CI", kJobWhenKeyIsJobs, kWhichPlatform},
    // Identity: every name of the platforms' mapping rows, and what completes a git URL.
    {"CI_PROJECT_ID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_PROJECT_PATH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_REPOSITORY_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_PROJECT_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_COMMIT_REF_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_COMMIT_SHA", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_PIPELINE_SOURCE", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CI_MERGE_REQUEST_TARGET_BRANCH_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_REPOSITORY", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"INPUT_GITHUB_REPOSITORY_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_SERVER_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_REF_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_SHA", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_EVENT_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_HEAD_REF", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GITHUB_BASE_REF", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_REPO_UUID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_REPO_OWNER", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_WORKSPACE", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_REPO_FULL_NAME", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_REPO_SLUG", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_TAG", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_COMMIT", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_PR_ID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_PR_SOURCE_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BITBUCKET_PR_DESTINATION_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BUILD_REPOSITORY_ID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BUILD_REPOSITORY_URI", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BUILD_SOURCEBRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"BUILD_SOURCEVERSION", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"SYSTEM_PULLREQUEST_PULLREQUESTID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"SYSTEM_PULLREQUEST_SOURCEBRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"SYSTEM_PULLREQUEST_TARGETBRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GIT_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GIT_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"GIT_COMMIT", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"SRC_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"SRC_COMMIT", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"DST_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"CHANGE_ID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_GIT_URL", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_REPO_ID", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_SOURCE_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_TARGET_BRANCH", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_COMMIT_SHA", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_EVENT_TYPE", kJobWhenKeyIsJobs, kWhoTheJobIs},
    {"KELO_BITBUCKET_FULL_COMMIT", kJobWhenKeyIsJobs, kWhoTheJobIs},
    // What the agent's connections trust and go through: the proxy never comes from .env, not
    // even from a .env that gives the key.
    {"SSL_CERT_FILE", kJobWhenKeyIsJobs, kTrust, false, kPath},
    {"SSL_CERT_DIR", kJobWhenKeyIsJobs, kTrust, false, kPath},
    {"CURL_CA_BUNDLE", kJobWhenKeyIsJobs, kTrust},
    {"SSLKEYLOGFILE", kJobWhenKeyIsJobs, kTrust},
    {"http_proxy", kJobOnly, kTrust},
    {"HTTP_PROXY", kJobOnly, kTrust},
    {"https_proxy", kJobOnly, kTrust},
    {"HTTPS_PROXY", kJobOnly, kTrust},
    {"all_proxy", kJobOnly, kTrust},
    {"ALL_PROXY", kJobOnly, kTrust},
    {"no_proxy", kJobOnly, kTrust},
    {"NO_PROXY", kJobOnly, kTrust},
    // How the agent's own process loads code and configuration.
    {"OPENSSL_", kJobWhenKeyIsJobs, kLoading, true},
    {"LD_", kJobWhenKeyIsJobs, kLoading, true},
    {"GCONV_PATH", kJobWhenKeyIsJobs, kLoading},
};

// The mutex and the set are allocated once and never destroyed, so code that runs during static
// destruction can still use them.
std::mutex& WarnedMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<std::string, std::less<>>& Warned() {
  static auto* warned = new std::set<std::string, std::less<>>;
  return *warned;
}

// Warns once per name for the run.
void WarnOnce(std::string_view name, std::string_view text) {
  {
    // emplace records the name and tells whether it was new in one step under the lock, so of two
    // threads with the same name only one goes on to warn.
    std::lock_guard lock(WarnedMutex());
    if (!Warned().emplace(name).second) return;
  }
  // The lock is released by now, so writing the warning does not hold up other threads.
  Warn(text);
}

// Whether the entry keeps .env out at this moment.
bool JobAlone(const SettingEntry& entry) {
  // For kJobWhenKeyIsJobs the answer changes with the key: when the job gives none, or .env gives
  // a different one, .env may set these names too.
  return entry.source == kJobOnly || (entry.source == kJobWhenKeyIsJobs && keyFromJob());
}

// Expects an entry for which JobAlone holds. A kJobOnly rule does not depend on the key, so its
// text leaves the key out.
void WarnIgnored(const SettingEntry& entry, std::string_view name) {
  if (entry.source == kJobOnly) {
    WarnOnce(name, StrCat(".env sets ", name, ": ignored, since ", entry.why,
                          "; set it in the job's environment"));
    return;
  }
  // Here the row is kJobWhenKeyIsJobs, where the key's origin is part of the reason, so the text
  // names it.
  WarnOnce(name, StrCat(".env sets ", name,
                        ", but KELO_API_KEY comes from the job's environment: ignored, since ",
                        entry.why, "; set ", name, " in the job's environment"));
}

// A relative path is joined to cwd first, so that Inside compares two absolute paths.
std::string CleanAbsolute(std::string_view path, const std::string& cwd) {
  return CleanPath(path.starts_with('/') ? std::string(path) : JoinPath(cwd, path));
}

// The slash keeps siblings out: for cwd "/work/repo", "/work/repo/out" is inside and "/work/repo2"
// is not. The root already ends in a slash; adding another would give "//", which "/out" does not
// start with.
bool Inside(const std::string& path, const std::string& cwd) {
  return path == cwd || path.starts_with(cwd == "/" ? cwd : cwd + "/");
}

}  // namespace

std::span<const SettingEntry> settingsTable() { return kSettings; }

const SettingEntry* findSetting(std::string_view name) {
  const SettingEntry* best = nullptr;
  for (const SettingEntry& entry : kSettings) {
    // An exact row ends the search at once, so it beats a prefix row wherever the two stand.
    if (!entry.prefix && entry.name == name) return &entry;
    // The longest matching prefix wins, so a narrower rule can override a wider one. LD_PRELOAD
    // has no row of its own and falls to the LD_ row.
    if (entry.prefix && name.starts_with(entry.name) &&
        (best == nullptr || entry.name.size() > best->name.size())) {
      best = &entry;
    }
  }
  return best;
}

bool jobGivesKey() { return !TrimSpace(jobEnvValue("KELO_API_KEY").value_or("")).empty(); }

bool keyFromJob() {
  if (!jobGivesKey()) return false;
  const std::string job(TrimSpace(jobEnvValue("KELO_API_KEY").value_or("")));
  const auto from_dotenv = dotenvValue("KELO_API_KEY");
  // Both sides are trimmed, so the same key repeated in .env with blanks around it still counts as
  // the job's.
  return !from_dotenv || TrimSpace(*from_dotenv) == job;
}

// Warns as a side effect, so asking about a name can write to the log. The answer holds for the
// moment of the call, since it depends on both sources as they then stand.
bool dotenvMaySet(std::string_view name) {
  const SettingEntry* entry = findSetting(name);
  if (entry == nullptr) return true;
  const std::string key(name);
  const auto from_dotenv = dotenvValue(key);
  // The answer is false whether or not .env names the variable; only the warning needs a value
  // there. The optionals are compared whole, so an empty .env value against a variable the job has
  // not set does warn.
  if (JobAlone(*entry)) {
    // The same value as the job's changes nothing and is no cause for a warning.
    if (from_dotenv && from_dotenv != jobEnvValue(key)) WarnIgnored(*entry, name);
    return false;
  }
  // kAnySource passes here, and so do kInsideRepository, whose path settingValue checks, and a
  // kJobWhenKeyIsJobs row while the key is not the job's.
  if (entry->source != kJobWins) return true;
  const std::string job = jobEnvValue(key).value_or("");
  // An empty job variable counts as not given, so .env may fill it in. The text is not trimmed, so
  // a job value made only of blanks counts as given. Equal values pass, as either source yields
  // the same result.
  if (job.empty() || !from_dotenv || *from_dotenv == job) return true;
  WarnOnce(name, StrCat(".env sets ", name, "=", Quote(*from_dotenv),
                        ": ignored, since the job's environment sets ", name, "=", Quote(job),
                        " and ", entry->why, "; change ", name, " in the job's environment"));
  return false;
}

namespace {

// The job's variable with .env's over it where the table lets .env set it.
EnvLookup Merged(std::string_view name) {
  const std::string key(name);
  if (dotenvMaySet(name)) {
    // A .env value stands even when it is empty, and counts as present, so .env can blank a job
    // variable it may set.
    if (auto v = dotenvValue(key)) return {*v, true};
  }
  const auto job = jobEnvValue(key);
  // has_value keeps a variable set to nothing apart from one that is not set; the text is empty in
  // both cases.
  return {job.value_or(""), job.has_value()};
}

}  // namespace

std::string settingValue(std::string_view name) {
  std::string value = Merged(name).value;
  const SettingEntry* entry = findSetting(name);
  // For the other sources Merged has already settled the value.
  if (entry == nullptr || entry->source != kInsideRepository) return value;
  const std::string job = jobEnvValue(std::string(name)).value_or("");
  const std::string_view trimmed = TrimSpace(value);
  // Blank text names no path. A value equal to the job's needs no check, wherever it points, since
  // the job may name any path; this also covers a value that came from the job in the first place.
  if (trimmed.empty() || trimmed == TrimSpace(job)) return value;
  // A working directory that cannot be told holds no path of .env's.
  char cwd[PATH_MAX];
  // With cwd "/work/repo", "build/out" becomes "/work/repo/build/out" and stands, while "/tmp/out"
  // falls through to the warning. The directory is read on each call, so a chdir in between
  // changes what counts as inside.
  if (::getcwd(cwd, sizeof cwd) != nullptr && Inside(CleanAbsolute(trimmed, cwd), cwd)) {
    return value;
  }
  WarnOnce(name, StrCat(".env sets ", name, "=", Quote(value),
                        ", outside the repository: ignored, since ", entry->why, "; set ", name,
                        " in the job's environment to write there"));
  // This is empty when the job gives no value, and the setting then reads as unset.
  return job;
}

EnvLookup settingLookup(std::string_view name) { return Merged(name); }

bool settingIsOn(std::string_view name) {
  const std::string value = settingValue(name);
  const SettingEntry* entry = findSetting(name);
  // The raw text is compared, so "true" and "1 " leave the switch off although booleanWord would
  // take both.
  if (entry != nullptr && entry->type == SettingType::kExactlyOne) return value == "1";
  // Names without a row and rows of other types also use the boolean grammar; "yes" is outside it
  // and reads as off.
  return booleanWord(value).value_or(false);
}

std::string getEnvWithDotenv(const std::string& name) { return settingValue(name); }

EnvLookup getEnvWithDotenvLookup(const std::string& name) { return settingLookup(name); }

std::vector<std::string> environmentWithDotenv() {
  std::vector<std::string> env = environSnapshot();
  std::unordered_map<std::string, size_t> index;
  // index maps a name to its slot in env. emplace keeps the first slot of a name that occurs
  // twice, and an entry without "=" is indexed whole, since substr(0, npos) takes all of it.
  for (size_t i = 0; i < env.size(); ++i) index.emplace(env[i].substr(0, env[i].find('=')), i);
  for (const auto& [name, value] : dotenvVariables()) {
    // This filter is also what warns about the values it leaves out.
    if (!dotenvMaySet(name)) continue;
    std::string entry = StrCat(name, "=", value);
    // Replacing in place keeps the environment's order and adds no second entry for the name.
    if (auto it = index.find(name); it != index.end()) {
      env[it->second] = std::move(entry);
    } else {
      // The slot is recorded before push_back, while env.size() is still the new entry's index; a
      // repeated name would then replace this entry.
      index.emplace(name, env.size());
      env.push_back(std::move(entry));
    }
  }
  return env;
}

void forgetSettingWarningsForTest() {
  // Tests in one process share the set, so without clearing it a warning said in one test would be
  // missing in the next.
  std::lock_guard lock(WarnedMutex());
  Warned().clear();
}

}  // namespace kelo
