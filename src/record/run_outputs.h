#pragma once
// What the run keeps beyond its intermediate files: the output directory (KELO_OUTPUT_DIR, or
// the dry run's default), which discovery, the archive and the clean-up leave alone, and the
// build files whose Gradle run failed, for the SBOM and the step summary. Set on the main task;
// read on any task. Thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace kelo {

// A dry run sends nothing; set once by the run before any request could be made.
bool dryRun();
void setDryRun(bool on);

// Records the output directory: absolute, lexically clean, its symbolic links resolved.
void registerOutputDir(const std::string& dir);
std::optional<std::string> registeredOutputDir();
// True when path (absolute, resolved as above) is the output directory or lies below it.
bool inOutputDir(const std::string& path);

struct FailedBuildFile {
  std::string path;   // relative to the scan root
  std::string cause;  // one line: the error and what Gradle said went wrong
};
// Replaces the recorded failed build files, in discovery order.
void recordFailedBuildFiles(std::vector<FailedBuildFile> failed);
std::vector<FailedBuildFile> recordedFailedBuildFiles();

}  // namespace kelo
