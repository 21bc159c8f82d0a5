#pragma once
// Reads what the init script reports of one build run: the projects of the build, once its
// settings are evaluated, each acting project's outcome, and what did not resolve (which a run of
// one build file reports too). The format is described once, at class KeloReport in
// init.gradle; a line cut short by a killed Gradle, and a line of an unknown kind, are ignored.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "record/findings.h"
#include "record/graph_facts.h"

namespace kelo {

struct ProjectOutcome {
  enum class Kind { kGraphed, kEmpty, kFailed };
  Kind kind = Kind::kGraphed;
  std::string message;  // why it failed
  bool operator==(const ProjectOutcome&) const = default;
};

struct BuildReport {
  std::string charset;                // how Gradle's JVM reads file names; empty: not told
  std::vector<std::string> projects;  // project directories in report order; empty: unknown
  std::vector<std::string> builds;    // the root directories of the builds that listed them
  std::map<std::string, ProjectOutcome> outcomes;  // by project directory; the first one counts
  // Nested builds the run did not graph in its start, by root directory: why ("alone" lines).
  std::map<std::string, std::string> alone;
  // Nested builds that failed to configure, by root directory: the first cause ("build-failed").
  std::map<std::string, std::string> build_failures;
  // What did not resolve (Finding::Kind::kUnresolved, where the canonical project directory),
  // in report order.
  std::vector<Finding> unresolved;
  // Facts of the graphs, each on a line of its own kind with one JSON object: "gradle-project",
  // "module" and "file" (a file dependency, with the declaring project's directory). A line whose
  // JSON does not read is ignored.
  GraphFacts facts;
};

BuildReport parseBuildReport(std::string_view text);

}  // namespace kelo
