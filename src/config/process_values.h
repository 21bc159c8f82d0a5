#pragma once
// Values made once per process before the run starts and never changed.

#include <string>

#include "base/error.h"

namespace kelo {

// Makes the correlation id; the entry point calls this first and stops when it fails.
Status initProcessValues();
// The 36-character v4 UUID sent with every gateway request of this process.
const std::string& correlationID();
// Sentinel wrapped by every failed pipeline-info validation: "invalid pipeline info".
const Error& errInvalidPipelineInfo();

}  // namespace kelo
