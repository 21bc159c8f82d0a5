#pragma once
// The --version text: the agent's version on the first line, then one line per component built
// into the binary.

#include <string>
#include <string_view>

namespace kelo {

// The record scripts/build-static.sh writes of a static link, embedded at build time: one
// tab-separated line per component (role, package, version, source package, source version,
// more fields after); "#" lines are comments. Empty in builds without one.
extern const std::string_view kEmbeddedLinkedManifest;

// One line per component of the record: "<role>: <package> <version>", with the source package
// in parentheses when its name differs. Lines with fewer than five fields are left out.
std::string linkedComponentLines(std::string_view manifest);

// For builds without a record: the versions the loaded libraries report of themselves.
std::string runtimeLibraryLines();

std::string versionText();

}  // namespace kelo
