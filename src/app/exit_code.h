#pragma once
// The names of the exit codes (base/names.h), as the log and the messages show them.

#include <string>

#include "base/names.h"

namespace kelo {

// The enumerator's name, or "ExitCode(N)" for any other value.
std::string String(ExitCode code);

}  // namespace kelo
