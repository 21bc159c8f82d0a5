#pragma once
// Which Gradle runs the discovered build files need. In "file" mode every build file is a run of
// its own. In "build" mode the files are grouped by the build they belong to (the nearest
// directory at or above them, within the scan root, that holds a settings file), and each
// build runs once with every project writing its own document; files outside any build and
// buildSrc's run on their own. Deciding is pure; the generation stage runs the plan.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/gradle_options.h"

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

}  // namespace kelo
