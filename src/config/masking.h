#pragma once
// Masking of secrets wherever the agent shows settings: the debug dump of the environment and
// the debug line of the gateway record.

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// Empty stays empty; anything else becomes "REDACTED(<n> bytes)" ("1 byte"): not one byte of a secret, but
// enough to see that it is set and of the expected length.
std::string maskSensitiveValue(std::string_view value);

// True for the fixed set of sensitive names and for every name that looks like a secret
// (TOKEN, SECRET, PASSWORD, PASSPHRASE, ... anywhere in it, AUTH, PASS or PAT as a word of its
// own between underscores, or ending in _KEY).
bool isSensitiveEnvName(std::string_view name);

// True for an option or property name that looks like a secret by the same rule, after "-" and
// "." become "_" and a camelCase word starts a new word: nexusPassword, signing.key, --api-token.
bool isSensitiveArgumentName(std::string_view name);

// A command line as it may be shown: the value of a -P or -D property (also "-P name=value" and
// Gradle's long forms) and of an "--option=value" whose name looks secret, and the argument that
// follows a secret-looking option ("--password value"), become maskSensitiveValue of themselves.
// The child still gets the real arguments.
std::vector<std::string> maskArguments(const std::vector<std::string>& args);

// Replaces the user information of every URL in text ("scheme://user:pass@host") by
// "REDACTED".
std::string maskUrlCredentials(std::string_view text);

// Logs "----- BEGIN ENV VARS -----", one "NAME=value" line per variable with secrets masked,
// and "----- END ENV VARS -----". A value that holds a command line (KELO_GRADLE_OPTIONS,
// GRADLE_OPTS) has its secret arguments masked as maskArguments does.
void logAllEnvVars();

}  // namespace kelo
