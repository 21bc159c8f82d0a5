#include "app/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/logger.h"
#include "base/subprocess.h"
#include "record/run_state.h"

namespace kelo {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

const char* Name(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "quit";
  }
}

}  // namespace

void blockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::shared_future<void> setupSignalHandler(std::function<void()> cleanup) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = done->get_future().share();
  std::thread([cleanup = std::move(cleanup), done] {
    const sigset_t set = TerminationSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    requestStop();
    LogLine({"received signal:", Name(sig)});
    cleanup();
    done->set_value();
    // A cancelled CI step must not leave Gradle running, and its status names the signal.
    terminateAllChildren(std::chrono::seconds(5));
    // Gradle, or a step of the run that was under way, may have written files meanwhile.
    cleanup();
    std::_Exit(128 + sig);
  }).detach();
  return future;
}

}  // namespace kelo
