#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace kelo {
namespace {

// Runs fn in a forked child and returns its exit status (-1 when it did not exit): termination
// stops children from starting for the rest of the process, here the child's.
int InForkedChild(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);  // a child that was never ended would keep its waiter forever
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<Subprocess> StartSleep() {
  SpawnOptions options;
  options.argv = {"/bin/sleep", "300"};
  return Subprocess::Start(options);
}

TEST(TerminateAllChildren, EndsRunningChildrenAndStartsNoMore) {
  const int rc = InForkedChild([] {
    auto running = StartSleep();
    if (!running) return 10;
    Status waited;
    std::thread reaper([&] { waited = running->Wait(); });
    terminateAllChildren(std::chrono::seconds(30));
    reaper.join();
    if (waited || waited.error().message() != "signal: terminated") return 11;
    auto late = StartSleep();
    if (late) return 12;  // it would outlive the agent
    if (late.error().message() != "fork/exec /bin/sleep: not started: the agent is stopping") {
      return 13;
    }
    return liveChildCount() == 0 ? 0 : 14;
  });
  EXPECT_EQ(rc, 0);
}

// Tasks start children one after another while the termination runs: each child that started is
// ended by its SIGTERM, and each task's next start is refused.
TEST(TerminateAllChildren, EveryChildStartedMeetsTheTermination) {
  const int rc = InForkedChild([] {
    constexpr int kTasks = 4;
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([&] {
        while (true) {
          auto child = StartSleep();
          if (!child) {
            if (child.error().message().find("the agent is stopping") == std::string::npos) ++wrong;
            return;
          }
          ++started;
          const Status waited = child->Wait();
          if (waited || waited.error().message() != "signal: terminated") ++wrong;
        }
      });
    }
    while (started.load() < kTasks) std::this_thread::yield();
    terminateAllChildren(std::chrono::seconds(30));
    for (std::thread& t : tasks) t.join();
    return wrong.load() == 0 ? 0 : 20;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kelo
