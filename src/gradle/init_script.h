#pragma once
// The Gradle init script carried inside the agent and written into the working directory.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/names.h"

namespace kelo {

extern const std::string_view kEmbeddedInitScript;

// Creates dir (0777 before the umask) and writes the script to dir/name byte for byte.
Status dropEmbeddedFileToFS(std::string_view dir, std::string_view name);

// The absolute path of the script last written, for Gradle's -I whatever directory Gradle runs
// in; before any is written, where the run writes it: keloinit.gradle in the working directory.
std::string initScriptPath();

}  // namespace kelo
