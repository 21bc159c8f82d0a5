#pragma once
// The run's own report in the log: every stage with its outcome and duration, as the run report
// sends them to the gateway, listed in the order the stages started.

#include <string>
#include <vector>

#include "record/stage.h"

namespace kelo {

// "--- Stages ---" and one line per record: the name, "success" or "failed", the seconds with one
// decimal, and for a failure the first line of its error. Records are listed as given.
std::string stageTableText(const std::vector<StageTelemetry>& records);

}  // namespace kelo
