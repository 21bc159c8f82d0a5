#pragma once
// Runs the built agent as a child process in a given working directory with exactly the given
// environment, and captures what it writes.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/subprocess.h"

namespace kelo::testing {

struct AgentResult {
  int exit_code = -1;  // exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Path of the agent binary under test (the build's own, or KELO_AGENT_BINARY when set).
std::string AgentBinary();
// Path of the build's test agent whose second Gradle worker thread cannot start.
std::string ThreadFaultAgentBinary();

// env is the whole environment of the child (nothing is inherited). A run that outlives
// timeout is killed and reported with exit code -1.
AgentResult RunAgent(const std::string& cwd, const std::map<std::string, std::string>& env,
                     std::chrono::seconds timeout = std::chrono::seconds(120),
                     const std::vector<std::string>& args = {});
// RunAgent with another agent binary.
AgentResult RunAgentBinary(const std::string& binary, const std::string& cwd,
                           const std::map<std::string, std::string>& env,
                           std::chrono::seconds timeout = std::chrono::seconds(120),
                           const std::vector<std::string>& args = {});

// Starts the agent without waiting for it, for tests that act while it runs.
Subprocess StartAgent(const std::string& cwd, const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& args = {},
                      const std::string& binary = AgentBinary());
// Waits for a started agent and collects what it wrote; exit_code as RunAgent reports it.
AgentResult FinishAgent(Subprocess& agent);

}  // namespace kelo::testing
