#pragma once
// Lines that tell the reader of a CI log what the run sent: the pipeline as the gateway has it
// after the handshake, and the archive that was uploaded.

#include <cstdint>
#include <string>

#include "ci/pipeline_info.h"

namespace kelo {

// "Pipeline: platform ..., repository ..., git URL ..., branch ..., commit ..., trigger ...":
// the identity that the upload sends, the trigger as the platform's variables give it.
std::string describeSent(const PipelineInfo& info);

// "Uploaded <archive>: <documents> dependency graphs and the log, <n> bytes, SHA-256 <hex>", the
// size and digest of the file as it lies, which are those of the bytes sent; the digest is what
// `sha256sum` prints for it.
std::string describeUpload(const std::string& archive, int64_t documents);

}  // namespace kelo
