#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/strings.h"

extern char** environ;

namespace kelo {
namespace {

std::mutex& RegistryLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<pid_t>& Registry() {
  static auto* pids = new std::set<pid_t>;
  return *pids;
}
// Set under the registry lock by the first snapshot of terminateAllChildren: from then on no
// child starts, so none can miss the termination.
bool& RegistryClosed() {
  static bool closed = false;
  return closed;
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGQUIT: return "quit";
    case SIGKILL: return "killed";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    default: return nullptr;
  }
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return StrCat("exit status ", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = SignalName(WTERMSIG(status));
    return name ? StrCat("signal: ", name) : StrCat("signal: ", WTERMSIG(status));
  }
  return StrCat("wait status ", status);
}

Result<Subprocess> Subprocess::Start(const SpawnOptions& options) {
  if (options.argv.empty()) return Fail("fork/exec: no program given");
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  int err_pipe[2] = {-1, -1};
  if (options.separate_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Fail("pipe: " + ErrnoText(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, options.separate_stderr ? err_pipe[1] : out_pipe[1],
                                   STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv = CStrings(options.argv);
  std::vector<char*> envp;
  if (options.env) envp = CStrings(*options.env);

  pid_t pid = -1;
  int rc = 0;
  bool closed;
  {
    // Starting and registering under the lock, unless termination has begun, means that
    // terminateAllChildren's snapshot holds every child that ever starts.
    std::lock_guard lock(RegistryLock());
    closed = RegistryClosed();
    if (!closed) {
      rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(),
                         options.env ? envp.data() : environ);
      if (rc == 0) Registry().insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  if (closed || rc != 0) {
    ::close(out_pipe[0]);
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);
    if (closed) return Fail(StrCat("fork/exec ", options.argv[0], ": ", kStoppingText));
    return Fail(StrCat("fork/exec ", options.argv[0], ": ", ErrnoText(rc)));
  }
  return Subprocess(pid, out_pipe[0], err_pipe[0]);
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      status_(other.status_),
      waited_(other.waited_) {
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
  other.waited_ = true;
}

Subprocess::~Subprocess() {
  CloseFds();
  if (pid_ > 0 && !waited_) {
    SignalGroup(SIGKILL);
    (void)Wait();
  }
}

void Subprocess::CloseFds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

void Subprocess::SignalGroup(int sig) {
  if (pid_ > 0 && !waited_) ::kill(-pid_, sig);
}

Status Subprocess::CopyOutput(Writer& out) {
  char buf[64 * 1024];
  std::optional<Error> write_error;
  while (out_fd_ >= 0) {
    const ssize_t n = ::read(out_fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (write_error) continue;  // Keep draining so the child never blocks on a full pipe.
    WriteResult w = out.Write(std::string_view(buf, static_cast<size_t>(n)));
    if (w.error) write_error = w.error;
  }
  if (write_error) return Fail(*write_error);
  return {};
}

void Subprocess::ReadAll(std::string* out, std::string* err) {
  char buf[64 * 1024];
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      if (sinks[i]) sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
}

Status Subprocess::Wait() {
  if (!waited_) {
    while (::waitpid(pid_, &status_, 0) < 0) {
      if (errno != EINTR) {
        status_ = 0;
        break;
      }
    }
    waited_ = true;
    std::lock_guard lock(RegistryLock());
    Registry().erase(pid_);
  }
  if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return {};
  return Fail(DescribeWaitStatus(status_));
}

void terminateAllChildren(std::chrono::milliseconds grace) {
  auto snapshot = [] {
    std::lock_guard lock(RegistryLock());
    RegistryClosed() = true;
    return Registry();
  };
  for (pid_t pid : snapshot()) ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    bool alive = false;
    for (pid_t pid : snapshot()) alive = alive || ::kill(-pid, 0) == 0;
    if (!alive) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : snapshot()) ::kill(-pid, SIGKILL);
}

size_t liveChildCount() {
  std::lock_guard lock(RegistryLock());
  return Registry().size();
}

}  // namespace kelo
