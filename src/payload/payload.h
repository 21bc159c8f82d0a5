#pragma once
// payload.tar.gz: every dependency-graph document below the working directory, then the log.

#include <string>

#include "base/error.h"

namespace kelo {

// Builds the archive in the working directory and returns its path as created.
Result<std::string> preparePayload(const std::string& archiveName, const std::string& pattern);

}  // namespace kelo
