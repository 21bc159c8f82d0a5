#pragma once
// Process-wide facts of the run that every layer reads: the log file's name, debug mode and the
// stop flag that a termination signal sets. They live here, below the subsystems, so that the
// packer, the Gradle side and telemetry see them without reaching up into the run driver (which
// sets them). Stage records and the graph summary have units of their own beside this one.

namespace kelo {

inline constexpr char kLogFileName[] = "kelo-ci-sbom.log";

// Debug mode, set once by the run before any worker task exists.
bool debugEnabled();
void setDebugEnabled(bool on);

// Set once by the signal task when it takes a termination signal; never cleared.
void requestStop();
// True once a termination signal has been taken.
bool stopRequested();
// Parks the calling task for good once a signal has been taken: the signal task is cleaning up
// and ends the process, and no further step of the run may start meanwhile.
void haltIfStopping();

}  // namespace kelo
