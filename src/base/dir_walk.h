#pragma once
// Depth-first, pre-order walk of a directory tree: entries of a directory in byte-wise order
// of their names, a directory before its contents, symbolic links never followed.

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/error.h"

namespace kelo {

struct WalkEntry {
  std::string path;  // root joined with the relative path, lexically cleaned ("." stays ".")
  std::string name;  // last path element
  struct stat st;    // lstat of the entry; zeroed when error is set for a missing entry
};

enum class WalkAction { kContinue, kSkipDir };

// visit(entry, nullptr) for each entry. When an entry cannot be examined, or a directory's names
// cannot be read, visit is called with the error (a second time for such a directory): return
// an error to stop the walk with it, or an action to go on. Returns the first error a visit
// returned.
using WalkVisitor = std::function<Result<WalkAction>(const WalkEntry&, const Error*)>;
Status walkTree(const std::string& root, const WalkVisitor& visit);

// Lexical join of a and b with "/" and cleaning of "." and duplicate separators.
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);
std::string BaseName(std::string_view path);
// The directory part of a path, lexically cleaned: "." when it has no slash, "/" at the top.
std::string DirName(std::string_view path);
// Names in a directory (without "." and ".."), sorted byte-wise.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

}  // namespace kelo
