#pragma once
// Masking of secrets wherever the agent shows settings and arguments: the debug dump of the
// environment, the command lines of Gradle runs, the gateway record and errors that quote a URL;
// and maskLine, which the log writers apply to every line they write, Gradle's output included.

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// Empty stays empty; anything else becomes "REDACTED(<n> bytes)" ("1 byte"): not one byte of a
// secret, but enough to see that it is set and of the expected length.
std::string maskSensitiveValue(std::string_view value);

// True for the fixed set of sensitive names and for every name that looks like a secret, read
// as words between underscores with a camelCase word starting a new one
// (ORG_GRADLE_PROJECT_signingKey): TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, JWT,
// STOREPASS, ... anywhere in it, AUTH, PASS, PAT or PWD as a word of its own, SIGNING together
// with KEY, or ending in _KEY. PWD itself is the working directory and no secret.
bool isSensitiveEnvName(std::string_view name);

// True for an option or property name that looks like a secret by the same rule, after "-" and
// "." become "_": nexusPassword, signing.key, --api-token.
bool isSensitiveArgumentName(std::string_view name);

// True for a name whose value is a webhook URL (HOOK in it: SLACK_WEBHOOK_URL, teamsHook): the
// URL's path is its secret.
bool isWebhookName(std::string_view name);

// A command line as it may be shown: the value of a -P or -D property (also "-P name=value" and
// Gradle's long forms) and of an "--option=value" whose name looks secret, and the argument that
// follows a secret-looking option ("--password value"), become maskSensitiveValue of themselves;
// every other argument shows URLs as maskUrlCredentials does (-PrepoUrl=https://REDACTED@repo/x).
// The child still gets the real arguments.
std::vector<std::string> maskArguments(const std::vector<std::string>& args);

// Every "scheme://" URL in text with its secrets replaced by "REDACTED": the user information
// ("scheme://user:pass@host"), the path, query and fragment of a webhook (HOOK in its host or
// path, or every URL with mask_paths: "https://hooks.slack.com/REDACTED"), and otherwise the
// values of secret-looking query parameters (token, key, sig, ...). The host stays readable.
std::string maskUrlCredentials(std::string_view text, bool mask_paths = false);

// Logs "----- BEGIN ENV VARS -----", one "NAME=value" line per variable of the agent's own
// environment with secrets masked, and "----- END ENV VARS -----"; then the variables of the
// repository's .env, when it has any, the same way between "----- BEGIN .env VARS -----" and
// "----- END .env VARS -----". A value that holds a command line (KELO_GRADLE_OPTIONS,
// GRADLE_OPTS) has its secret arguments masked as maskArguments does; the value of a webhook name
// shows its URLs' hosts only.
void logAllEnvVars();

// Notes the values of the secret-named variables of the job's environment (entries
// "NAME=VALUE"), each line of a value on its own, for maskLine to hide wherever they show. Taken
// once at start, before the repository's .env can add to the environment.
void noteSecretValuesFromEnvironment(const std::vector<std::string>& entries);
// One more value to hide by value (the key, whatever it came from). Thread-safe.
void noteSecretValue(std::string_view value);
// Forgets every noted value (tests only).
void forgetSecretValuesForTest();

// One line as it may be written: every noted secret value, URL user information with or without
// a scheme ("user:pass@host.example"), and the value of every "name=value" whose name looks
// secret, in any form Gradle or a JVM takes it (-Pname=, -Dname= also nested in a JVM argument,
// --project-prop=name=, ORG_GRADLE_PROJECT_name=, a connection string's AccountKey=), become
// REDACTED; URLs as maskUrlCredentials shows them. Thread-safe.
std::string maskLine(std::string_view line);

}  // namespace kelo
