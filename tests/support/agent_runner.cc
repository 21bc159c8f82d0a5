#include "support/agent_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/subprocess.h"

namespace kelo::testing {

std::string AgentBinary() {
  if (const char* override_path = std::getenv("KELO_AGENT_BINARY"); override_path && *override_path)
    return override_path;
#ifdef KELO_AGENT_BINARY
  return KELO_AGENT_BINARY;
#else
  return KELO_SOURCE_DIR "/build-dev/kelo-ci-sbom";
#endif
}

AgentResult RunAgent(const std::string& cwd, const std::map<std::string, std::string>& env,
                     std::chrono::seconds timeout, const std::vector<std::string>& args) {
  SpawnOptions options;
  options.argv = {AgentBinary()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  options.env = entries;
  options.separate_stderr = true;
  AgentResult result;
  auto child = Subprocess::Start(options);
  if (!child) {
    result.err = child.error().message();
    return result;
  }
  std::atomic<bool> finished{false};
  const pid_t pid = child->pid();
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!finished) ::kill(-pid, SIGKILL);
  });
  child->ReadAll(&result.out, &result.err);
  (void)child->Wait();
  finished = true;
  watchdog.join();
  const int status = child->raw_status();
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = WTERMSIG(status) == SIGKILL ? -1 : 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace kelo::testing
