#pragma once
// Every setting the Gradle side acts on, read once through the settings accessor and parsed: the
// run builds a GradleOptions when the generation starts and hands it down, so that nothing below
// reads a setting again. A value a setting does not take is kept as the line to log, said where
// the generation has always said it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace kelo {

enum class GradleMode { kFile, kBuild };

struct GradleOptions {
  std::string clone_dir;  // BITBUCKET_CLONE_DIR as given: the scan root when not empty
  int64_t workers = 1;    // KELO_USE_CPUS_NUM
  GradleMode mode = GradleMode::kFile;  // KELO_GRADLE_MODE
  // "Invalid KELO_USE_CPUS_NUM=...", then "Invalid KELO_GRADLE_MODE=...": the lines the generation
  // logs once it has found build files to run.
  std::vector<std::string> invalid;
  std::vector<std::string> extra_options;  // the words of KELO_GRADLE_OPTIONS
  // Why KELO_GRADLE_OPTIONS does not split into words (then extra_options is empty); every
  // Gradle run warns of it.
  std::string extra_options_error;
  std::string exclude_paths;                  // KELO_EXCLUDE_PATHS as given, for the init script
  std::vector<std::string> exclude_patterns;  // its patterns (excludePatterns)
  std::string include_configurations;         // KELO_GRADLE_INCLUDE_CONFIGURATIONS
  std::string exclude_configurations;         // KELO_GRADLE_EXCLUDE_CONFIGURATIONS
  bool artifact_files = false;                // the SBOM hashes artifacts: Gradle resolves files
  bool fail_on_graph_errors = false;          // KELO_FAIL_ON_GRAPH_ERRORS (failOnGraphErrors)
  // The environment each Gradle run starts with, taken when the run starts: the job's, with
  // what the repository's .env may set for Gradle (environmentWithDotenv).
  std::function<std::vector<std::string>()> environment = environmentWithDotenv;
};

// The options from the settings table's accessor. Logs nothing: a bad value's line is kept in
// invalid or extra_options_error. artifact_files is the run's to set, from the SBOM's settings.
GradleOptions gradleOptionsFromSettings();

// The worker count from the text of KELO_USE_CPUS_NUM: blank gives 1, 0 the CPUs this process
// may run on, a positive leading integer itself ("4x" is 4); anything else gives 1 and sets
// *invalid to `Invalid KELO_USE_CPUS_NUM=<quoted>, using 1`.
int64_t workerCountFromSetting(std::string_view setting, std::string* invalid);

// The mode from the text of KELO_GRADLE_MODE (trimmed): "file", blank or missing give kFile,
// "build" kBuild; anything else gives kFile and sets *invalid to
// `Invalid KELO_GRADLE_MODE=<quoted>, using "file"`.
GradleMode gradleModeFromSetting(std::string_view setting, std::string* invalid);

// The patterns of a KELO_EXCLUDE_PATHS value: separated by commas, blanks around each dropped,
// empty ones ignored.
std::vector<std::string> excludePatterns(std::string_view setting);

// The words of a KELO_GRADLE_OPTIONS value; none for an empty value, and none with *error set
// (`failed to parse KELO_GRADLE_OPTIONS: <why>`) for one that does not split.
std::vector<std::string> gradleExtraOptionsFromSetting(std::string_view setting,
                                                       std::string* error);

}  // namespace kelo
