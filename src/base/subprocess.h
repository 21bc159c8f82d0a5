#pragma once
// Child processes. Each child starts in its own process group, with default signal
// dispositions and an empty signal mask, standard input from /dev/null, and its output on a
// pipe. Every live child is registered so that a signal can end them all; a Subprocess that is
// destroyed while its child runs kills the child's group and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace kelo {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0]: the program path, relative to cwd when not absolute
  std::string cwd;                // empty: the current directory
  std::optional<std::vector<std::string>> env;  // "NAME=VALUE" entries; none: inherit
  bool separate_stderr = false;  // false: standard error shares the standard output pipe
};

// The reason a child is not started once terminateAllChildren has begun.
inline constexpr char kStoppingText[] = "not started: the agent is stopping";

class Subprocess {
 public:
  // Fails with "fork/exec <argv[0]>: <reason>" when the program cannot be started, or may not
  // be: the reason is kStoppingText once terminateAllChildren has begun.
  static Result<Subprocess> Start(const SpawnOptions& options);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  Subprocess(const Subprocess&) = delete;
  ~Subprocess();

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

  // Copies the merged output into out until end of file. A write error stops the copying (the
  // rest of the output is drained and dropped) and is returned.
  Status CopyOutput(Writer& out);
  // Reads standard output (and standard error when separate) until both end.
  void ReadAll(std::string* out, std::string* err);
  // Waits for the child. Fails with "exit status N" or "signal: NAME" when it did not exit 0.
  Status Wait();
  // The raw wait status after Wait.
  int raw_status() const { return status_; }
  // Sends sig to the child's process group.
  void SignalGroup(int sig);

 private:
  Subprocess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  void CloseFds();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

// Ends every registered child: SIGTERM to each process group, then SIGKILL to groups still
// alive after grace. From its first look at the registry on, no child starts, so every child
// is either ended here or never started. Safe to call from any thread; for the end of the
// process only.
void terminateAllChildren(std::chrono::milliseconds grace);
// Number of children started and not yet reaped.
size_t liveChildCount();

// "exit status N" / "signal: NAME" for a wait status.
std::string DescribeWaitStatus(int status);

}  // namespace kelo
