#pragma once
// Finds the Gradle build files of a repository tree.

#include <string>
#include <vector>

#include "base/error.h"

namespace kelo {

// Every file (or symbolic link) named "build.gradle" or "build.gradle.kts" below root, in a
// depth-first walk with names in byte order, never following symbolic links. Directories named
// "build" or starting with "." are not entered, unless it is root itself. Every directory's
// names are read before that decision, so an unreadable skipped directory still fails the
// search. The first error ends the search. Paths are root joined with the relative path.
Result<std::vector<std::string>> findBuildGradleFiles(const std::string& root);

}  // namespace kelo
