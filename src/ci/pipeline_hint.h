#pragma once
// What to set when the pipeline identity cannot be resolved or is incomplete: one "Hint: " line
// naming the variables this platform reads, for the log after the error itself.

#include <string>

#include "base/error.h"
#include "ci/pipeline_info.h"

namespace kelo {

// For an error of getPipelineInfo: no platform recognised, or no repository identification.
// Empty for any other error.
std::string pipelineInfoHint(const Error& error);

// For a failed validate: the variables that carry the missing field on info's platform (for a
// pull request, the source-branch variables first). Empty for a rule no variable fills.
std::string pipelineValidationHint(const PipelineInfo& info, const Error& error);

// The rule's words of a validate error, without the "invalid pipeline info: " it wraps.
std::string invalidPipelineReason(const Error& error);

}  // namespace kelo
