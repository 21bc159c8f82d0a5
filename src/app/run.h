#pragma once
// The run sequence and the process entry.

#include "app/exit_code.h"
#include "base/error.h"

namespace kelo {

// One pass through the run sequence; the code names the step that failed. An exception that
// would leave it (a worker thread that cannot start, memory exhausted) is logged and comes back
// as the error, after the clean-up has run as on every way out.
Result<ExitCode> run();
// The process entry: banner, signal task, the stage "main", the run report. Returns the
// process exit status.
int Main(int argc, char** argv);

}  // namespace kelo
