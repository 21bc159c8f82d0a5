#pragma once
// Dependency-graph generation: finds the Gradle build files and runs Gradle once per file with
// a bounded number of parallel workers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace kelo {

// The body of the stage "dep-graph-generation-total"; out is the combined log writer. Fails only
// when the working directory or the tree cannot be read; failed build files are counted in
// depGraphSummary.
Status generateDependencyGraphs(Writer& out);

// Warms Gradle up, then runs every build file as its own stage "dep-graph-gen:<path>" (dots
// made "_"), at most `workers` at once. Returns the number of files whose run succeeded.
int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers);

// The worker count from the text of KELO_USE_CPUS_NUM: blank gives 1, 0 the CPUs this process
// may run on, a positive leading integer itself ("4x" is 4); anything else logs a warning and
// gives 1.
int64_t workerCountFromSetting(std::string_view setting);


}  // namespace kelo
