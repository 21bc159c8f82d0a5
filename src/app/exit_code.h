#pragma once
// Exit codes: each names the step of the run that failed.

#include <cstdint>
#include <string>

namespace kelo {

enum class ExitCode : int64_t {
  ExitSuccess = 0,
  ExitUnknownCICD = 1,
  ExitConfigError = 2,
  ExitRuntimeError = 3,
  ExitNetworkError = 4,
  ExitPayloadError = 5,
  ExitDepGraphError = 6,
  ExitFileDropError = 7,
  ExitHandshakeError = 8,
};

// The enumerator's name, or "ExitCode(N)" for any other value.
std::string String(ExitCode code);

}  // namespace kelo
