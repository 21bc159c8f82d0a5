#pragma once
// The dependency-graph documents this run's Gradle runs wrote: they alone are packed and
// removed. A file under a document's name that the run did not write (committed to the
// repository, or left by an earlier run) stays where it is. Paths are absolute, as the runs name
// them (below the resolved scan root). Thread-safe.

#include <string>
#include <vector>

#include "base/names.h"

namespace kelo {

// A document that a run of one build file is about to write, registered before the run: it
// counts once it stands there changed (new, or overwritten) against the file there now.
void registerPossibleDocument(const std::string& path);
// A document that a build run reported as written.
void registerWrittenDocument(const std::string& path);
// A build run's report, read by the clean-up for the documents of a run that a signal cut short.
void registerDocumentReport(const std::string& path);
std::vector<std::string> registeredDocumentReports();

// True when path is a document that this run wrote, by the rules above.
bool isRunDocument(const std::string& path);
// Every registered document that counts, in registration order.
std::vector<std::string> runDocuments();

}  // namespace kelo
