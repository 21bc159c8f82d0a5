#pragma once
// Masking of secrets wherever the agent shows settings: the debug dump of the environment and
// the debug line of the gateway record.

#include <string>
#include <string_view>

namespace kelo {

// Empty stays empty; up to 12 bytes become "REDACTED"; longer values show their first and
// last 6 bytes around "...".
std::string maskSensitiveValue(std::string_view value);

// True for the fixed set of sensitive names and for every name that looks like a secret
// (TOKEN, SECRET, PASSWORD, ... anywhere in it, AUTH as a word of its own, or ending in _KEY).
bool isSensitiveEnvName(std::string_view name);

// Replaces the user information of every URL in text ("scheme://user:pass@host") by
// "REDACTED".
std::string maskUrlCredentials(std::string_view text);

// Logs "----- BEGIN ENV VARS -----", one "NAME=value" line per variable with secrets masked,
// and "----- END ENV VARS -----".
void logAllEnvVars();

}  // namespace kelo
