#pragma once
// The Gradle init script carried inside the agent and written into the working directory.

#include <string_view>

#include "base/error.h"

namespace kelo {

inline constexpr char kInitScriptName[] = "keloinit.gradle";
extern const std::string_view kEmbeddedInitScript;

// Creates dir (0777 before the umask) and writes the script to dir/name byte for byte.
Status dropEmbeddedFileToFS(std::string_view dir, std::string_view name);

}  // namespace kelo
