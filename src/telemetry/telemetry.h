#pragma once
// Best-effort reports to the gateway: the machine report early in the run and the run report
// at the end. Their outcome never reaches the log or the exit code.

#include "base/error.h"

namespace kelo {

Status sendMachineInfoTelemetry();
Status sendTelemetryReport();

}  // namespace kelo
