#pragma once
// Depth-first, pre-order walk of a directory tree: entries of a directory in byte-wise order
// of their names, a directory before its contents, symbolic links never followed.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/path.h"

namespace kelo {

struct WalkEntry {
  std::string path;      // root joined with the relative path, lexically cleaned ("." stays ".")
  std::string name;      // last path element
  struct stat st;        // lstat of the entry; zeroed when error is set for a missing entry
  int error_number = 0;  // the errno behind the error passed with the entry, if any
};

enum class WalkAction { kContinue, kSkipDir };

// visit(entry, nullptr) for each entry. When an entry cannot be examined, or a directory's names
// cannot be read, visit is called with the error (a second time for such a directory): return
// an error to stop the walk with it, or an action to go on. Returns the first error a visit
// returned.
using WalkVisitor = std::function<Result<WalkAction>(const WalkEntry&, const Error*)>;
Status walkTree(const std::string& root, const WalkVisitor& visit);

// Why a walk could not examine or read an entry, without its path: "permission denied", or
// "file name too long (4113 bytes)".
std::string WalkErrorReason(const WalkEntry& entry);
// Logs "Skipped <path>: <reason>" the first time the process names path: the discovery and the
// archive walk the same tree and each subtree is reported once. Thread-safe.
void logSkippedOnce(const std::string& path, std::string_view reason);

// Names in a directory (without "." and ".."), sorted byte-wise. On failure *error_number, when
// given, receives the errno.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir, int* error_number = nullptr);

}  // namespace kelo
