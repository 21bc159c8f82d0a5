#pragma once
// What a run leaves behind on purpose: the output directory with a copy of payload.tar.gz and
// sbom.cdx.json (KELO_OUTPUT_DIR; a dry run's default is kelo-ci-sbom-output), the SBOM alone at
// KELO_SBOM_FILE, each named in the log with its path; and the parts of the Markdown summary that
// the run appends to GITHUB_STEP_SUMMARY on GitHub Actions when it ends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/names.h"
#include "record/run_outputs.h"
#include "sbom/cyclonedx.h"

namespace kelo {

// The output directory from output_dir, KELO_OUTPUT_DIR as the settings give it (trimmed;
// relative to the working directory), or kDefaultOutputDir in a dry run, or none. Creates it with
// its missing parents and registers it (registerOutputDir). Refuses the working directory itself,
// and a symbolic link on the way to it inside the working directory, since the repository's
// content cannot be trusted.
Result<std::optional<std::string>> prepareOutputDir(std::string_view output_dir, bool dry_run);

// The graph documents in the archive (every entry but the log), named relative to the scan root:
// strip_prefix ("sub/" for a scan root sub below the working directory, else "") is dropped
// from names that start with it.
Result<std::vector<SbomGraphDocument>> readArchiveDocuments(const std::string& archive,
                                                            const std::string& strip_prefix);

// The step summary's Markdown, in three parts. The head: the run (repository, ref, commit, a
// dry-run mark, the outcome line of the log's summary). The graphs, when the SBOM was built: the
// counts, each failed build file and project with its cause and what did not resolve (the first
// kStepSummaryUnresolved entries), within kStepSummaryBytes (GitHub refuses a summary over 1 MiB),
// with "and N more" pointing to the log and the SBOM. The end: the upload's outcome and the exit
// code with why. Every name and cause is quoted as text, each cut to its first line and a few
// hundred bytes.
inline constexpr size_t kStepSummaryUnresolved = 50;
inline constexpr size_t kStepSummaryBytes = 512 * 1024;
struct StepSummaryHead {
  std::string repository = {}, ref = {}, commit = {};
  bool dry_run = false;
  std::string outcome = {};
};
std::string stepSummaryHeadMarkdown(const StepSummaryHead& head);
// scan_root_in_repository: the scan root below the repository's root ("backend"), which the
// names of failed files and projects are given below; "" to name them as the findings do.
std::string stepSummaryGraphsMarkdown(const Sbom& sbom, const std::vector<Finding>& findings,
                                      std::string_view scan_root_in_repository = {});
struct StepSummaryEnd {
  std::string upload;  // the upload's outcome; "" when the run did not reach it
  int64_t exit_code = 0;
  std::string reason = {};  // why the step failed
  std::string hint = {};    // what to do about it
};
std::string stepSummaryEndMarkdown(const StepSummaryEnd& end);

struct RunOutputs {
  std::string archive;                    // payload.tar.gz as built
  std::optional<std::string> output_dir;  // from prepareOutputDir
  std::string repository, commit;
  std::string spec_version = kDefaultSbomSpecVersion;  // from sbomSpecVersionFromSetting
  int64_t hash_limit_bytes = kDefaultHashLimitBytes;   // from hashLimitFromSetting
  std::string sbom_file = {};  // KELO_SBOM_FILE as the settings give it; "" for none
};
// Builds the SBOM from the archive and writes every output asked for, logging what it wrote; on
// GitHub Actions (GITHUB_STEP_SUMMARY and GITHUB_ACTIONS from the job's environment only) also
// sets *step_summary_graphs.
// The first failure ends it with an error that names the file and the setting to change.
Status writeRunOutputs(const RunOutputs& outputs, std::string* step_summary_graphs = nullptr);

}  // namespace kelo
