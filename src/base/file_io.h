#pragma once
// Whole-file reads and writes. extra_flags are added to open(2)'s flags, e.g. O_NOFOLLOW for a
// file of the run's own, so that a symbolic link planted under its name is refused.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelo {

// The whole file. A read that fails (the path is a directory, an I/O error) is an error, not an
// empty file.
Result<std::string> ReadWholeFile(const std::string& path, int extra_flags = 0);

// Creates the file with mode 0644 (before the umask), or truncates it, and writes all of data.
// With O_NOFOLLOW, a symbolic link in its place fails with "refusing to write through a symbolic
// link: <path>" and is left as it is.
Status WriteWholeFile(const std::string& path, std::string_view data, int extra_flags = 0);

}  // namespace kelo
