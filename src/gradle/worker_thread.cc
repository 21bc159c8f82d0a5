#include "gradle/worker_thread.h"

#include <atomic>
#include <exception>
#include <system_error>

#include "base/logger.h"
#include "base/strings.h"
#include "record/stage.h"

namespace kelo {
namespace {

std::atomic<WorkerThreadStarter> test_starter{nullptr};
std::atomic<WorkerFault> test_fault{nullptr};

void InjectFault(std::string_view where) {
  if (WorkerFault fault = test_fault.load()) fault(where);
}

}  // namespace

std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return StrCat("unexpected error: ", e.what());
  } catch (...) {
    return "unexpected error: unknown exception";
  }
}

std::jthread startWorkerThread(std::function<void()> body) {
  // Left to itself, an exception would end the process in std::terminate with the run's files
  // still there; the other workers take the runs this one would have taken.
  std::function<void()> guarded = [body = std::move(body)] {
    try {
      InjectFault("worker");
      body();
    } catch (...) {
      Log(StrCat("Gradle worker stopped by an ", currentExceptionText()));
    }
  };
  try {
    if (WorkerThreadStarter starter = test_starter.load()) return starter(std::move(guarded));
    return std::jthread(std::move(guarded));
  } catch (const std::system_error& e) {
    // The system's reason alone ("Resource temporarily unavailable") would not say what failed.
    throw std::system_error(e.code(), "cannot start a Gradle worker thread");
  }
}

Status runWorkerStage(std::string_view name, const std::function<Status()>& action) {
  return runStage(name, [&]() -> Status {
    try {
      InjectFault(name);
      return action();
    } catch (...) {
      return Fail(currentExceptionText());
    }
  });
}

void setWorkerThreadStarterForTest(WorkerThreadStarter starter) { test_starter.store(starter); }

void setWorkerFaultForTest(WorkerFault fault) { test_fault.store(fault); }

}  // namespace kelo
