#pragma once
// Files that a step of the run writes besides the fixed ones (the log, the archive, the init
// script, graph documents): each is registered before it is created, so that the clean-up
// removes it on every way out, a signal included. Thread-safe.

#include <string>
#include <vector>

namespace kelo {

void registerRunFile(const std::string& path);
// Every path registered so far, in registration order.
std::vector<std::string> registeredRunFiles();

}  // namespace kelo
