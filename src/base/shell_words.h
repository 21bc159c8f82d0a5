#pragma once
// Splits a text into words the way a POSIX shell reads a simple command line, without any
// expansion: blanks separate words, quotes and backslashes group and escape, "#" at the start
// of a word comments out the rest of the line.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelo {

// Blanks are space, tab, carriage return and line feed. Single quotes keep everything up to the
// next single quote; inside double quotes a backslash takes the next character literally;
// outside quotes a backslash does too. Fails on an unclosed quote or a trailing backslash.
Result<std::vector<std::string>> SplitShellWords(std::string_view text);

}  // namespace kelo
