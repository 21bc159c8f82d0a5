#pragma once
// The ".env" syntax: NAME=value or NAME: value statements, "export" allowed, comments, single-
// and double-quoted values, and $NAME / ${NAME} references to earlier statements of the file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelo {

// Variables in order of first definition; a later statement for a name replaces its value.
using DotenvVars = std::vector<std::pair<std::string, std::string>>;

// Fails on a syntax error, or when references add more than 1 MiB to the values of the file.
// The error names the statement's line ("line 3: ...") and its variable once read, never a
// byte of the text itself.
Result<DotenvVars> parseDotenv(std::string_view text);

}  // namespace kelo
