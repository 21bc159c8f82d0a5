#pragma once
// The command line: the agent takes its settings from the environment only; the command line
// knows just --version and --help.

#include <string>

namespace kelo {

std::string usageText();

// Handles the command line before anything else runs. Returns the exit status when the agent
// must stop now (0 after --version or --help, 2 for anything else), or -1 to go on.
int handleCommandLine(int argc, char** argv);

}  // namespace kelo
