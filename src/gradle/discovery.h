#pragma once
// Finds the Gradle build files of a repository tree.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelo {

// Every file (or symbolic link) named "build.gradle" or "build.gradle.kts" below root, in a
// depth-first walk with names in byte order, never following symbolic links. Directories named
// "build" or starting with "." are not entered (nor read), unless it is root itself. An entry
// that cannot be examined or a directory that cannot be read (no permission, a path longer than
// the system allows) is skipped with one line "Skipped <path>: <reason>"; only a root that
// cannot be read fails the search. Paths are root joined with the relative path.
Result<std::vector<std::string>> findBuildGradleFiles(const std::string& root);

// The path of file below root ("a/build.gradle"); a path outside root stays whole.
std::string pathBelowRoot(const std::string& root, const std::string& file);

// The files whose path below root matches none of the patterns, in order; the others go to
// *excluded. Patterns are fnmatch(3) patterns without FNM_PATHNAME, so "*" also matches "/".
std::vector<std::string> excludeBuildFiles(const std::vector<std::string>& files,
                                           const std::string& root,
                                           const std::vector<std::string>& patterns,
                                           std::vector<std::string>* excluded);

}  // namespace kelo
