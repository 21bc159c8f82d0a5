#pragma once
// Process-wide facts of the run that every layer reads: the log file's name, debug mode and the
// stop flag that a termination signal sets. They live here, below the subsystems, so that the
// packer, the Gradle side and telemetry see them without reaching up into the run driver (which
// sets them). Stage records and the graph summary have units of their own beside this one.

#include <string>

#include "base/names.h"

namespace kelo {

// Debug mode, set once by the run before any worker task exists.
bool debugEnabled();
void setDebugEnabled(bool on);

// Set once by the signal task when it takes a termination signal (sig); never cleared. From then
// on no stage starts, and the run ends on its usual road with exit status 128 + sig.
void requestStop(int sig);
// True once a termination signal has been taken.
bool stopRequested();
// The signal taken, 0 before one is.
int stopSignal();
// "cancelled by SIGTERM" (SIGINT, SIGQUIT): what a stage cut short by the signal says.
std::string stopText();

}  // namespace kelo
