#pragma once
// Every fixed name the agent gives a file, and its exit codes: the one place that spells them.

#include <cstdint>

namespace kelo {

// In the working directory: claimed before they are written, removed when the run ends.
inline constexpr char kLogFileName[] = "kelo-ci-sbom.log";
inline constexpr char kPayloadName[] = "payload.tar.gz";
inline constexpr char kInitScriptName[] = "keloinit.gradle";

// Written by the init script beside each Gradle project's build file. The archive takes the
// paths that kGraphFilePattern (a regular expression) finds.
inline constexpr char kDocumentName[] = "kelo-dep-graph.json";
inline constexpr char kGraphFilePattern[] = "kelo-dep-graph\\.json$";

// The repository's settings file, in the working directory.
inline constexpr char kDotenvName[] = ".env";

// The kept outputs: the SBOM in the output directory, which a dry run names by default.
inline constexpr char kSbomName[] = "sbom.cdx.json";
inline constexpr char kDefaultOutputDir[] = "kelo-ci-sbom-output";

// Each Gradle run's files in the run's directory start with one of these and its number.
inline constexpr char kFileRunStem[] = "kelo-gradle-file-";
inline constexpr char kBuildRunStem[] = "kelo-gradle-build-";

// Exit codes: each names the step of the run that failed.
enum class ExitCode : int64_t {
  ExitSuccess = 0,
  ExitUnknownCICD = 1,
  ExitConfigError = 2,
  ExitRuntimeError = 3,
  ExitNetworkError = 4,
  ExitPayloadError = 5,
  ExitDepGraphError = 6,
  ExitFileDropError = 7,
  ExitHandshakeError = 8,
};

}  // namespace kelo
