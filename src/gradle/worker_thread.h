#pragma once
// How the Gradle worker pool starts its threads, and keeps a worker's exception from ending the
// process. When the system has no thread to give, the start throws std::system_error ("cannot
// start a Gradle worker thread: <reason>"); the run catches it at its top. An exception inside a
// worker's run is that run's failure; one outside any run ends that worker only.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace kelo {

// Starts one worker thread running body. An exception that leaves body is logged and ends the
// thread.
std::jthread startWorkerThread(std::function<void()> body);

// runStage for one run of a worker: an exception thrown by action is the stage's failure, with
// the text "unexpected error: <what>", and the worker goes on.
Status runWorkerStage(std::string_view name, const std::function<Status()>& action);

// "unexpected error: <what>" for the exception being handled ("unknown exception" when it is no
// std::exception). Call inside a catch block only.
std::string currentExceptionText();

// Replaces how worker threads start, for a test agent that must see a start fail; nullptr
// restores the real one. Set it before the run begins.
using WorkerThreadStarter = std::jthread (*)(std::function<void()> body);
void setWorkerThreadStarterForTest(WorkerThreadStarter starter);

// For a test agent that must see a worker throw: called inside the guards, with "worker" as each
// worker thread begins and with the stage name as each run's stage begins. Set it before the
// run begins.
using WorkerFault = void (*)(std::string_view where);
void setWorkerFaultForTest(WorkerFault fault);

}  // namespace kelo
