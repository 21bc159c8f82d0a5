#pragma once
// The repository's dependency graph as a CycloneDX 1.5 JSON document, built from the graph
// documents the run uploads. The same input gives the same bytes: no timestamp, no random serial
// number, components and relations in byte-wise order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelo {

struct SbomGraphDocument {
  std::string name;     // the document's path relative to the scan root ("app/kelo-dep-graph.json")
  std::string content;  // its bytes as uploaded
};

// A build file whose Gradle run failed, as the generation reported it.
struct SbomFailedBuildFile {
  std::string path;   // relative to the scan root
  std::string cause;  // one line: the error and what Gradle said went wrong
};

// A dependency of a project that did not resolve, in one of its configurations.
struct SbomUnresolved {
  std::string project;  // the project's directory relative to the scan root, "." the root
  std::string configuration;
  std::string selector;  // as requested; empty when the configuration failed as a whole
  std::string cause;
};

struct SbomInput {
  std::string repository;  // the repository id ("shop/demo"); the root project's name as well
  std::string commit;
  std::string tool_version;
  std::vector<SbomGraphDocument> documents;
  std::vector<SbomFailedBuildFile> failed;
  std::vector<SbomUnresolved> unresolved;
};

struct Sbom {
  std::string json;
  int64_t projects = 0;  // project components: one per document or failed project directory
  int64_t modules = 0;   // external module components
  int64_t failed_files = 0;
  // What did not resolve, one entry per project, selector and cause with every configuration
  // that asked for it ("com.example:absent:1.0 in compileClasspath, runtimeClasspath: Could not
  // find ..."), or per configuration that failed as a whole: project directory and text, sorted.
  // Each is a property of its project's component.
  std::vector<std::pair<std::string, std::string>> unresolved;
  // Documents that could not be read as graphs; their projects are components without relations.
  std::vector<std::string> unreadable;
};

// A percent-encoded purl part: every byte but ASCII letters, digits, ".", "-", "_", "~" and ":"
// becomes "%XX" (upper-case hex).
std::string purlEncode(std::string_view part);
// "pkg:maven/<group>/<name>@<version>", each part percent-encoded; no "<group>/" when it is empty.
std::string mavenPurl(std::string_view group, std::string_view name, std::string_view version);

// Builds the document. A graph node "group:name@version" is an external module; one whose
// version is "unspecified" (any case) is a project of the build, linked to the project component
// of the one directory with that name when there is exactly one.
Result<Sbom> buildCycloneDx(const SbomInput& input);

}  // namespace kelo
