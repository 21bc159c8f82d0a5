#pragma once
// Removal of the run's intermediate files from the working directory and the scan root. May run
// on the main task and on the signal task at the same time: each removal stands alone and a file
// already gone is passed over in silence.

#include <string_view>

#include "base/error.h"
#include "base/names.h"

namespace kelo {

// Claims one of the run's fixed names in the working directory (the log, the archive, the init
// script) before the step that creates it. Fails, naming the file and what to do, when anything
// is there already: committed, left by an earlier run, or a link. The clean-up removes a fixed
// file only when this run claimed it.
Status claimFixedFile(const char* name);
// Forgets every claim (tests only).
void forgetClaimedFilesForTest();

// Removes the log file, the archive, the init script (each when claimed), the graph documents
// this run wrote (those
// registered in record/run_documents.h, and those the reports of build runs cut short name) and
// the files registered as run files; warns once per path it cannot remove, however often it runs.
// A document the run did not write, committed or left by an earlier run, stays. A symbolic link
// under any of those names is left as it is, and none is followed. Always succeeds.
Status cleanupScanEnvironment();

}  // namespace kelo
