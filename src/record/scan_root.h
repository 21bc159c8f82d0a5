#pragma once
// The scan root: the directory whose build files Gradle runs for (BITBUCKET_CLONE_DIR, else the
// working directory), and so where Gradle writes the graph documents. The generation stage
// registers it before any Gradle run; the payload and the clean-up, on any task, then look below
// it as well as below the working directory. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// Where the scan root lies against the working directory.
enum class ScanRootPlace {
  kInWorkDir,     // the working directory or below it: a walk of the working directory finds all
  kAboveWorkDir,  // a parent: the working directory's tree is part of the scan root's
  kApart,         // neither holds the other
};

// Both paths absolute, lexically clean and free of symbolic links.
ScanRootPlace placeOfScanRoot(std::string_view work_dir, std::string_view scan_root);

// Records the run's scan root (absolute, or relative to the working directory) with its symbolic
// links resolved, in place of any earlier one; "" or a root that cannot be resolved records none.
void registerScanRoot(const std::string& root);
// The registered scan root, absolute and resolved.
std::optional<std::string> registeredScanRoot();

}  // namespace kelo
