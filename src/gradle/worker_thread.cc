#include "gradle/worker_thread.h"

#include <atomic>
#include <system_error>

namespace kelo {
namespace {

std::atomic<WorkerThreadStarter> test_starter{nullptr};

}  // namespace

std::jthread startWorkerThread(std::function<void()> body) {
  try {
    if (WorkerThreadStarter starter = test_starter.load()) return starter(std::move(body));
    return std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    // The system's reason alone ("Resource temporarily unavailable") would not say what failed.
    throw std::system_error(e.code(), "cannot start a Gradle worker thread");
  }
}

void setWorkerThreadStarterForTest(WorkerThreadStarter starter) { test_starter.store(starter); }

}  // namespace kelo
