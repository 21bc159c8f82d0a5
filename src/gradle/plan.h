#pragma once
// Which Gradle runs the discovered build files need. In "file" mode every build file is a run of
// its own. In "build" mode the files are grouped by the build they belong to (the nearest
// directory at or above them, within the scan root, that holds a settings file), and each
// build runs once with every project writing its own document; files outside any build and
// buildSrc's run on their own. Also what each run's arguments are, and how a build run's report
// decides its files. Deciding is pure (no I/O, no environment); the runner and the generation
// stage do what it decides.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/gradle_options.h"
#include "gradle/build_report.h"

namespace kelo {

// One planned Gradle run. A build run has a build root and the discovery indexes of the files
// whose projects should act; a file run has no build root and runs its first file, which
// stands for the others (build.gradle and build.gradle.kts in one directory).
// Every build-file directory has one owner: the run of its files, or none when its files are
// excluded. A build run must not act in skip_dirs, the directories it does not own, in byte
// order: another run's (a nested build that is also a subproject, a project directory set to
// another build's) and excluded ones.
// build_src_of names the build whose buildSrc the run graphs (its root directory): a build run
// that covers its buildSrc's files, or a file run of a buildSrc build file; empty for none.
// nested_builds are the roots of the builds below build_root, with settings of their own, whose
// files the run covers too: Gradle graphs them in the same start, as an included build or a
// nested build of the root's, in byte order.
struct PlannedRun {
  std::string build_root;
  std::vector<size_t> files;
  std::vector<std::string> skip_dirs = {};
  std::string build_src_of = {};
  std::vector<std::string> nested_builds = {};
  bool operator==(const PlannedRun&) const = default;
};
void PrintTo(const PlannedRun& run, std::ostream* os);

// The deepest of nested_dirs at or above dir (paths in one form, lexically clean); empty when
// there is none.
std::string nestedBuildOf(const std::string& dir, const std::vector<std::string>& nested_dirs);

// True when dir holds settings.gradle or settings.gradle.kts.
bool hasSettingsFile(const std::string& dir);

// The nearest directory at or above the directory of build_file, not above root, for which
// has_settings is true; empty when there is none. Paths are compared as the lexically clean
// strings discovery returns, so a file outside root has no build root.
std::string buildRootOf(const std::string& build_file, const std::string& root,
                        const std::function<bool(const std::string&)>& has_settings);

// The build whose buildSrc holds build_file (the root directory of that build, which holds the
// settings file that Gradle finds for it): the file of a buildSrc without settings, or any file
// of the build of a buildSrc with settings of its own; empty when build_file lies in no buildSrc.
std::string buildSrcOf(const std::string& build_file, const std::string& root,
                       const std::function<bool(const std::string&)>& has_settings);

// The runs for the files in discovery order: in build mode one build run per outermost build
// root, in the order of its first file, which also covers the files of that build's buildSrc
// (Gradle builds buildSrc in the same start) and of every build below it (nested_builds), and a
// file run for each directory of files that have no build root, or lie in the buildSrc of a
// build with no other file; the buildSrc of a nested build keeps a run of its own. In file mode
// one file run per directory of build files.
// excluded are the build files left out of files; a directory with a kept file is not excluded.
// Paths are those discovery gives below a root free of symbolic links, and so canonical.
std::vector<PlannedRun> planGradleRuns(const std::vector<std::string>& files,
                                       const std::string& root, GradleMode mode,
                                       const std::function<bool(const std::string&)>& has_settings,
                                       const std::vector<std::string>& excluded = {});

// One run of a whole build: every project of the build writes its own document, but for those in
// skip_dirs (directories the run does not own), those the exclude patterns leave out and those
// outside scan_root, and the init script reports each project and its outcome in report_file.
struct BuildRun {
  std::string build_root;
  std::vector<std::string> files;      // in discovery order
  std::vector<std::string> skip_dirs;  // written to skip_file (each entry ending in NUL) if any
  std::string report_file;             // absolute paths, registered as run files by the caller
  std::string skip_file;
  std::string scan_root = {};       // canonical; empty: no project is outside
  std::string build_src_of = {};    // build_root when files holds its buildSrc's; else empty
  std::string gradle_version = {};  // the wrapper's (readWrapperGradleVersion), or empty
  // The roots of the nested builds whose files the run holds too, written to nested_file (each
  // entry ending in NUL) if any.
  std::vector<std::string> nested_builds = {};
  std::string nested_file = {};
};
enum class FileOutcome {
  kSucceeded,
  kFailed,      // its project's task failed
  kNotReached,  // the build failed before its project acted
  kSkipped,     // no project of the build lies in its directory
  kRunAlone,    // a file of buildSrc or of a nested build that the run left without an outcome:
                // it runs on its own
};
struct FileDecision {
  FileOutcome outcome = FileOutcome::kSucceeded;
  std::string message;  // why it failed, was not reached or runs alone
  bool operator==(const FileDecision&) const = default;
};
void PrintTo(const FileDecision& decision, std::ostream* os);

// Decides each file of a build run from the init script's report alone: its project's own
// outcome, whatever the wrapper's exit status; failed with run_failure when the build failed
// before its project acted, or when Gradle could not read its directory's name; skipped when the
// build's projects are known and none lies in its directory. A file in build_src_dir (canonical;
// empty: none) without an outcome runs alone instead, and so does one of a nested build (below
// one of nested_dirs, canonical) that the run did not graph in its start: the report says why,
// or the nested build never listed its projects; one of a nested build that failed to configure
// fails with that build's own cause. dirs: each file's directory, canonical.
std::vector<FileDecision> decideBuildRunFiles(const BuildReport& report,
                                              const std::vector<std::string>& dirs,
                                              const std::string& build_src_dir,
                                              const std::string& run_failure,
                                              const std::vector<std::string>& nested_dirs = {});

// The properties that switch the configuration cache and isolated projects off, under the names
// the given Gradle version reads (configuration cache: org.gradle.unsafe.configuration-cache 6.6
// to 8.0, org.gradle.configuration-cache from 8.1; isolated projects: org.gradle.unsafe.
// isolated-projects 7.x to 9.6, org.gradle.isolated-projects from 9.7). A version that is empty
// or does not start with a number gets all four.
std::vector<std::string> gradleFeatureOffProperties(std::string_view gradle_version);

// The init script's configuration filters (include and exclude patterns) as properties of ours,
// none for a pattern that is empty; and the request for the artifacts' files when the SBOM
// hashes them.
std::vector<std::string> configurationFilterArgs(const GradleOptions& options);

// The argument lists, "./gradlew" first. Configuration filters precede the extra options.
// init_script is the script's absolute path (initScriptPath), as Gradle runs in the scan root.
std::vector<std::string> warmUpArgs(const std::vector<std::string>& extra);
// report_file, when given, is passed as -Dkelo.report, build_src_of as -Dkelo.buildSrcOf. Gradle's
// parallel mode is left to the build when parallel, and switched off otherwise. gradle_version
// (the wrapper's, or empty) chooses the names of gradleFeatureOffProperties.
std::vector<std::string> depGraphArgs(const std::string& build_file, const std::string& init_script,
                                      bool parallel, const GradleOptions& options,
                                      const std::string& report_file = {},
                                      const std::string& build_src_of = {},
                                      const std::string& gradle_version = {});
// A build run always has Gradle's parallel mode off, and passes the exclude setting as given.
std::vector<std::string> buildRunArgs(const BuildRun& run, const std::string& init_script,
                                      const GradleOptions& options);

}  // namespace kelo
