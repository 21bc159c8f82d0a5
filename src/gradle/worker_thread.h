#pragma once
// How the Gradle worker pool starts its threads. When the system has no thread to give, the start
// throws std::system_error ("cannot start a Gradle worker thread: <reason>"); the run catches it
// at its top.

#include <functional>
#include <thread>

namespace kelo {

// Starts one worker thread running body.
std::jthread startWorkerThread(std::function<void()> body);

// Replaces how worker threads start, for a test agent that must see a start fail; nullptr
// restores the real one. Set it before the run begins.
using WorkerThreadStarter = std::jthread (*)(std::function<void()> body);
void setWorkerThreadStarterForTest(WorkerThreadStarter starter);

}  // namespace kelo
