#include "telemetry/telemetry.h"

namespace kelo {

Status sendMachineInfoTelemetry() { return Fail("telemetry send request failed"); }
Status sendTelemetryReport() { return Fail("telemetry send request failed"); }

}  // namespace kelo
