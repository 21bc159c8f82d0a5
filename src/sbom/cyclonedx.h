#pragma once
// The repository's dependency graph as a CycloneDX JSON document (1.5 or 1.6), built from the
// graph documents the run uploads, what went wrong in the Gradle stage and the facts the init
// script reported beside the graphs. A model builder decides every component, relation and
// property; a writer turns the model into bytes. The same input gives the same bytes: no
// timestamp, no random serial number, components and relations in byte-wise order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/error.h"
#include "config/setting_types.h"
#include "record/findings.h"
#include "record/graph_facts.h"

namespace kelo {

struct SbomGraphDocument {
  std::string name;     // the document's path relative to the scan root ("app/kelo-dep-graph.json")
  std::string content;  // its bytes as uploaded
};

struct SbomInput {
  // The repository's identity as the job names it ("shop/demo"), the same in a dry run and a
  // real one, and the commit.
  std::string repository;
  std::string commit;
  std::string tool_version;
  std::string spec_version = kDefaultSbomSpecVersion;
  std::vector<SbomGraphDocument> documents;
  std::vector<Finding> findings;  // directories and paths relative to the scan root
  GraphFacts facts;               // directories relative to the scan root
  // The digests of the artifact files the facts name, by path; a file missing here has none.
  std::map<std::string, FileDigests> digests;
};

// One component as the document shows it; empty members are left out.
struct SbomComponent {
  std::string type = "library";
  std::string ref, group, name, version, purl, scope;
  std::vector<std::pair<std::string, std::string>> hashes;  // algorithm, hexadecimal
  // A licence: an SPDX id, or else a name with its URL when it has a usable one; or an SPDX
  // expression, then the component's only licence.
  struct License {
    std::string id, name, url, expression;
  };
  std::vector<License> licenses;
  std::vector<std::pair<std::string, std::string>> properties;  // full names
  std::vector<std::string> depends_on;                          // sorted, unique
};

struct SbomModel {
  std::string spec_version, tool_version;
  SbomComponent root;                     // metadata.component: the repository
  std::vector<SbomComponent> projects;    // the build's own, under metadata.component
  std::vector<SbomComponent> components;  // modules and declared files, by reference
  std::vector<std::pair<std::string, std::string>> metadata_properties;
  bool complete = true;  // nothing failed and everything resolved
};

struct Sbom {
  std::string json;
  int64_t projects = 0;  // project components
  int64_t modules = 0;   // external module components (with a purl)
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
// "pkg:maven/<group>/<name>@<version>", each part percent-encoded; no "<group>/" when it is
// empty, no "@<version>" when it is empty.
std::string mavenPurl(std::string_view group, std::string_view name, std::string_view version);

// Decides the document. A graph node that the facts name as a project of the build, or else one
// whose version is "unspecified" (any case) and whose name is the last part of exactly one
// project directory, is that project's component; any other "group:name@version" is a module.
// A file a project declares is a component of type file, named below the repository (by its file
// name alone when it lies outside).
// sbom receives the counts and texts beside the document.
SbomModel buildSbomModel(const SbomInput& input, Sbom& sbom);
// The model as compact JSON.
Result<std::string> writeCycloneDx(const SbomModel& model);

// Both steps.
Result<Sbom> buildCycloneDx(const SbomInput& input);

// The digests of the artifact files the SBOM shows: for each module, of the files the facts name
// for it in their order, the first that can be read (the one buildSbomModel picks); with
// file_dependencies, each file a project declares too, one of the repository only where no
// symbolic link leads to it. Each file (device and inode: a path through a link or another mount
// is the same file) is read at most once and none past a module's first readable one; a file that
// cannot be read, or that lies in /proc, /sys or /dev, is left out and named in *unreadable.
// Once the files read add up past limit_bytes, hashing ends: *limited (when given) says so, and
// the rest have no digest.
std::map<std::string, FileDigests> digestArtifacts(const GraphFacts& facts, bool file_dependencies,
                                                   std::vector<std::string>* unreadable,
                                                   int64_t limit_bytes = kDefaultHashLimitBytes,
                                                   bool* limited = nullptr);

}  // namespace kelo
