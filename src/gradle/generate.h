#pragma once
// Dependency-graph generation: finds the Gradle build files and runs Gradle once per file with
// a bounded number of parallel workers.

#include "base/error.h"
#include "base/writer.h"

namespace kelo {

// The body of the stage "dep-graph-generation-total"; out is the combined log writer.
Status generateDependencyGraphs(Writer& out);

}  // namespace kelo
