// The agent with one fault, for the end-to-end tests: the second thread of the Gradle worker
// pool cannot start, as when the system has no thread left to give.

#include <atomic>
#include <system_error>

#include "app/run.h"
#include "gradle/worker_thread.h"

namespace {

std::jthread FailSecondStart(std::function<void()> body) {
  static std::atomic<int> starts{0};
  if (starts.fetch_add(1) == 1) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return std::jthread(std::move(body));
}

}  // namespace

int main(int argc, char** argv) {
  kelo::setWorkerThreadStarterForTest(&FailSecondStart);
  return kelo::Main(argc, argv);
}
