#pragma once
// What the run keeps beyond its intermediate files: the output directory (KELO_OUTPUT_DIR, or
// the dry run's default), which discovery, the archive and the clean-up leave alone, and the
// build files whose Gradle run failed and the dependencies that did not resolve, for the SBOM and
// the step summary. Set on the main task; read on any task. Thread-safe.

#include <compare>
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

struct UnresolvedDependency {
  std::string project;        // its directory relative to the scan root, "." for the root
  std::string configuration;  // "compileClasspath"
  std::string selector;       // as requested; empty when the configuration failed as a whole
  std::string cause;
  auto operator<=>(const UnresolvedDependency&) const = default;
};
// Replaces the recorded dependencies that did not resolve.
void recordUnresolvedDependencies(std::vector<UnresolvedDependency> unresolved);
std::vector<UnresolvedDependency> recordedUnresolvedDependencies();

}  // namespace kelo
