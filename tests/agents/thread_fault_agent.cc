// The agent with one fault of its Gradle workers, for the end-to-end tests, chosen by
// KELO_TEST_THREAD_FAULT:
//   unset: the second thread of the worker pool cannot start, as when the system has no thread
//          left to give;
//   "worker": the first worker thread throws before it takes any run;
//   "run:<text>": the run whose stage name holds <text> throws std::bad_alloc, as a failed
//          allocation while reading its output would.

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/run.h"
#include "gradle/worker_thread.h"

namespace {

std::string& RunText() {
  static std::string text;
  return text;
}

std::jthread FailSecondStart(std::function<void()> body) {
  static std::atomic<int> starts{0};
  if (starts.fetch_add(1) == 1) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return std::jthread(std::move(body));
}

void ThrowInFirstWorker(std::string_view where) {
  static std::atomic<bool> thrown{false};
  if (where == "worker" && !thrown.exchange(true)) throw std::runtime_error("worker fault");
}

void ThrowInRun(std::string_view where) {
  if (where != "worker" && where.find(RunText()) != std::string_view::npos) {
    throw std::bad_alloc();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* fault = std::getenv("KELO_TEST_THREAD_FAULT");
  const std::string_view chosen = fault != nullptr ? fault : "";
  if (chosen.empty()) {
    kelo::setWorkerThreadStarterForTest(&FailSecondStart);
  } else if (chosen == "worker") {
    kelo::setWorkerFaultForTest(&ThrowInFirstWorker);
  } else if (chosen.starts_with("run:")) {
    RunText() = chosen.substr(4);
    kelo::setWorkerFaultForTest(&ThrowInRun);
  }
  return kelo::Main(argc, argv);
}
