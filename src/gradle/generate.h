#pragma once
// Dependency-graph generation: finds the Gradle build files and runs Gradle once per file with
// a bounded number of parallel workers, or once per Gradle build in build mode.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "gradle/failure_cause.h"
#include "gradle/plan.h"

namespace kelo {

// The body of the stage "dep-graph-generation-total"; out is the combined log writer. Fails only
// when the working directory or the tree cannot be read; failed build files are counted in
// depGraphSummary.
Status generateDependencyGraphs(Writer& out);

// Warms Gradle up, then runs every build file as its own stage "dep-graph-gen:<path>" (dots
// made "_"), at most `workers` at once. Returns the number of files whose run succeeded.
int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers);
// A failed Gradle run of its own: the discovery indexes of the build files it counts for (one,
// or a directory's build.gradle and build.gradle.kts), its error text and what its output said
// went wrong.
struct FailedRun {
  std::vector<size_t> files;
  std::string error;
  FailureCause cause;
};

// The same in the given mode. In build mode each Gradle build runs once as the stage
// "dep-graph-build:<build root>" (dots made "_"); a file its run did not cover, and a file
// outside any build, runs on its own as in file mode. Counts per build file either way.
// *failed, when given, receives the failed runs of their own, in discovery order of their
// first files: their files are exactly those not counted.
int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers, GradleMode mode,
                          std::vector<FailedRun>* failed = nullptr);

// The worker count from the text of KELO_USE_CPUS_NUM: blank gives 1, 0 the CPUs this process
// may run on, a positive leading integer itself ("4x" is 4); anything else logs a warning and
// gives 1.
int64_t workerCountFromSetting(std::string_view setting);


}  // namespace kelo
