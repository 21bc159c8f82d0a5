#pragma once
// SIGINT, SIGTERM and SIGQUIT never end the agent abruptly: they are blocked in every thread
// from the start of main and taken by one signal task, which logs the signal, runs the
// clean-up, ends the Gradle children still running and exits with 128 plus the signal number.
// The stop flag it sets lives in record/run_state.h.

#include <functional>
#include <future>

namespace kelo {

// Blocks the three signals in the calling thread; call first in main, before any thread starts.
void blockTerminationSignals();

// Starts the signal task. The returned future is ready once the task's clean-up has finished.
std::shared_future<void> setupSignalHandler(std::function<void()> cleanup);

}  // namespace kelo
