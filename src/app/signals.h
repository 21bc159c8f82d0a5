#pragma once
// SIGINT, SIGTERM and SIGQUIT never end the agent abruptly: they are blocked in every thread
// from the start of main and taken by one signal task, which logs the signal, runs the
// clean-up, ends the Gradle children still running and exits with 128 plus the signal number.

#include <functional>
#include <future>

namespace kelo {

// Blocks the three signals in the calling thread; call first in main, before any thread starts.
void blockTerminationSignals();

// True once a termination signal has been taken.
bool stopRequested();
// Parks the calling task for good once a signal has been taken: the signal task is cleaning up
// and ends the process, and no further step of the run may start meanwhile.
void haltIfStopping();

// Starts the signal task. The returned future is ready once the task's clean-up has finished.
std::shared_future<void> setupSignalHandler(std::function<void()> cleanup);

}  // namespace kelo
