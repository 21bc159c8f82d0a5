#pragma once
// payload.tar.gz: every dependency-graph document below the working directory, in walk order,
// then the agent's log file; ustar entries (PAX headers only where a value does not fit) in one
// gzip stream without name or timestamp. Entry names are the bytes of the paths on disk.

#include <sys/stat.h>

#include <string>

#include "base/error.h"

namespace kelo {

class TarGzWriter;

// Builds the archive in the working directory and returns its path as created. Only regular
// files are collected; anything else that matches the pattern is skipped with a warning.
Result<std::string> preparePayload(const std::string& archiveName, const std::string& pattern);

// Writes the header for st under entryName and the content of the file at entryName (relative
// to the working directory).
Status addFileToTar(TarGzWriter& tar, const std::string& entryName, const struct stat& st);

}  // namespace kelo
