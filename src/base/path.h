#pragma once
// Lexical path arithmetic, and the two questions the file system answers (the working directory,
// a path with its links resolved). Every path below the repository is computed here.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelo {

// Lexical join of a and b with "/" and cleaning of "." and duplicate separators.
std::string JoinPath(std::string_view a, std::string_view b);
// Drops "." and empty elements and folds "x/.."; "/.." is "/", a relative path keeps its leading
// ".." elements, and "" is ".".
std::string CleanPath(std::string_view path);
// The last element, trailing slashes ignored: "/" for "/", "." for "".
std::string BaseName(std::string_view path);
// The directory part of a path, lexically cleaned: "." when it has no slash, "/" at the top.
std::string DirName(std::string_view path);

// True when path is dir or lies below it, compared as written (give both clean): "/a/bc" is not
// below "/a/b". "." holds every relative path that does not climb out of it.
bool IsAtOrBelow(std::string_view path, std::string_view dir);
// path below dir: "" when they are equal, none when path is not at or below dir.
std::optional<std::string> RelativeBelow(std::string_view dir, std::string_view path);

// The working directory, however long. The error is the reason alone ("permission denied").
Result<std::string> CurrentDir();
// realpath(3): absolute, clean, every link resolved; the error names the call and the path.
Result<std::string> Canonical(std::string_view path);

}  // namespace kelo
