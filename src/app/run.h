#pragma once
// The run sequence and the process entry.

#include "app/exit_code.h"

namespace kelo {

// One pass through the run sequence; the code names the step that failed.
ExitCode run();
// The process entry: banner, signal task, the stage "main", the run report. Returns the
// process exit status.
int Main(int argc, char** argv);

}  // namespace kelo
