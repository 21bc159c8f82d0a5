/*
 * Launches an agent binary as a child process and turns the way it ended into an AgentResult.
 * RunAgent picks the default binary and hands over to RunAgentBinary, which puts a watchdog thread
 * for the timeout around StartAgent and FinishAgent. Tests that call those two themselves get no
 * time limit.
 */
#include "support/agent_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/subprocess.h"

namespace kelo::testing {

// The environment variable wins over the compiled-in path; an empty value counts as unset.
std::string AgentBinary() {
  if (const char* override_path = std::getenv("KELO_AGENT_BINARY"); override_path && *override_path)
    return override_path;
#ifdef KELO_AGENT_BINARY
  return KELO_AGENT_BINARY;
#else
  return KELO_SOURCE_DIR "/build-dev/kelo-ci-sbom";
#endif
}

std::string ThreadFaultAgentBinary() {
#ifdef KELO_THREAD_FAULT_AGENT
  return KELO_THREAD_FAULT_AGENT;
#else
  return KELO_SOURCE_DIR "/build-dev/kelo_thread_fault_agent";
#endif
}

AgentResult RunAgent(const std::string& cwd, const std::map<std::string, std::string>& env,
                     std::chrono::seconds timeout, const std::vector<std::string>& args) {
  return RunAgentBinary(AgentBinary(), cwd, env, timeout, args);
}

AgentResult RunAgentBinary(const std::string& binary, const std::string& cwd,
                           const std::map<std::string, std::string>& env,
                           std::chrono::seconds timeout, const std::vector<std::string>& args) {
  Subprocess agent = StartAgent(cwd, env, args, binary);
  std::atomic<bool> finished{false};
  const pid_t pid = agent.pid();
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The negative pid signals the whole process group, so helpers the agent started cannot live
    // on and hold its output pipes open.
    if (!finished) ::kill(-pid, SIGKILL);
  });
  AgentResult result = FinishAgent(agent);
  // Must come before the join, or the watchdog would sleep on until its deadline.
  finished = true;
  watchdog.join();
  // SIGKILL is 9, so 128 + 9 = 137 becomes -1, whoever sent the signal.
  if (result.exit_code == 128 + SIGKILL) result.exit_code = -1;
  return result;
}

Subprocess StartAgent(const std::string& cwd, const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& args, const std::string& binary) {
  SpawnOptions options;
  options.argv = {binary};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  options.env = entries;
  options.separate_stderr = true;
  auto child = Subprocess::Start(options);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

AgentResult FinishAgent(Subprocess& agent) {
  AgentResult result;
  // Drains both streams before waiting, because an agent blocked on a full pipe would never exit.
  agent.ReadAll(&result.out, &result.err);
  (void)agent.Wait();
  const int status = agent.raw_status();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace kelo::testing
