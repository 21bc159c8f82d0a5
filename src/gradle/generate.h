#pragma once
// Dependency-graph generation: finds the Gradle build files (less those the exclude patterns
// leave out) and runs Gradle once per file with a bounded number of parallel workers, or once
// per Gradle build in build mode. The settings come in GradleOptions, read once by the run.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "config/gradle_options.h"
#include "gradle/build_report.h"
#include "gradle/failure_cause.h"
#include "gradle/plan.h"

namespace kelo {

// The body of the stage "dep-graph-generation-total"; out is the combined log writer. Fails only
// when the working directory or the tree cannot be read; failed build files are counted in
// depGraphSummary.
Status generateDependencyGraphs(Writer& out, const GradleOptions& options);
// Failed build files: the discovery indexes of the files it counts for (one, a directory's
// build.gradle and build.gradle.kts, or the files of a build that failed before they acted), its
// error text and what Gradle's output said went wrong.
struct FailedRun {
  std::vector<size_t> files;
  std::string error;
  FailureCause cause;
};

// What a generation found beside its count of successes.
struct GenerationReport {
  // The failed files in discovery order of their first files: their files are exactly those
  // counted neither successful nor skipped.
  std::vector<FailedRun> failed;
  int64_t skipped = 0;             // build files that are no project of the build above them
  int64_t without_build_file = 0;  // projects graphed in build runs that have no build file
  // Projects without a build file whose task failed in a build run: directory and message, in
  // the order of their runs.
  std::vector<std::pair<std::string, std::string>> failed_without_build_file;
  std::vector<Finding> unresolved;  // what did not resolve, in no particular order
  GraphFacts facts;                 // of the graphs, in no particular order
};

// The generation's findings as the SBOM and the step summary take them: failed build files in
// discovery order (the cause with what Gradle said went wrong), then failed projects without a
// build file and what did not resolve, sorted, with directories relative to root ("." itself).
// Every cause shows a URL without its credentials (maskUrlCredentials).
std::vector<Finding> findingsOf(const GenerationReport& report,
                                const std::vector<std::string>& files, const std::string& root);
// The facts with their directories relative to root; a project outside root keeps none, and a
// file dependency of one is dropped. A file dependency's path is kept for reading it, and named
// below root when it lies there.
GraphFacts factsBelowRoot(GraphFacts facts, const std::string& root);

// Warms Gradle up, then in file mode runs every build file as its own stage
// "dep-graph-gen:<path>" (dots made "_"), at most options.workers at once. In build mode each
// Gradle build runs once as the stage "dep-graph-build:<build root>" (dots made "_") and decides
// all its files; a file outside any build, and a buildSrc's, runs on its own as in file mode.
// excluded are the build files left out of files, whose projects must not act either. root is
// the canonical scan root. *report, when given, receives the failures and counts. Returns the
// number of files whose run succeeded.
int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, const GradleOptions& options,
                          GenerationReport* report = nullptr,
                          const std::vector<std::string>& excluded = {});

// KELO_FAIL_ON_GRAPH_ERRORS is on (options.fail_on_graph_errors) and the generation just run
// found no build file or had a build file fail: the run ends with ExitDepGraphError after its
// upload.
bool graphErrorsFailTheStep(const GradleOptions& options);
// The outcome line of the generation's summary, as logged: whether every build file was graphed,
// or how many failed and whether the step fails for it. Empty before a generation.
std::string graphOutcomeLine();

}  // namespace kelo
