#pragma once
// The agent's own process environment, which stays the job's, and the repository's ".env",
// parsed once into a table of its own and never applied to the process: nothing glibc, libcurl or
// OpenSSL read at run time can come from the repository. Settings are read through the settings
// table (config/settings.h), which decides where .env may supply them. Every read, write and
// listing of the process environment goes through the functions here, under one reader-writer
// lock, so tasks never see a half-written variable. Thread-safe.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/dotenv.h"

namespace kelo {

std::shared_mutex& environmentLock();

std::optional<std::string> lookupEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);
// The whole environment as "NAME=VALUE" entries, in the environment's own order.
std::vector<std::string> environSnapshot();

struct EnvLookup {
  std::string value;
  bool present = false;
};

// The run's parse of the working directory's ".env": the file is read and parsed once per run,
// and nothing of it is set in the process. A symbolic link is not read (one warning); the error
// is what kept the file from being read or parsed, and such a file gives no variable at all.
Status loadDotenvAtStart();
// The variable's value in the parsed ".env", whatever the settings table says of it.
std::optional<std::string> dotenvValue(const std::string& name);
// Every variable of the parsed ".env", in the order of the file.
DotenvVars dotenvVariables();
// Forgets the parse of ".env" (tests that change directory or rewrite the file).
void forgetDotenvForTest();

// Removes name from the environment and overwrites its value's bytes in the block the process
// was started with, where /proc/<pid>/environ shows them to any process that may read it.
void scrubFromEnvironment(const std::string& name);

// The job's own environment as the run found it at start, before the key is scrubbed from it:
// noteJobEnvironment keeps it (once). jobEnvValue gives a variable's value there; before the note
// is taken, the environment as it stands.
void noteJobEnvironment();
std::optional<std::string> jobEnvValue(const std::string& name);
// Forgets the note (tests only).
void forgetJobEnvironmentForTest();

}  // namespace kelo
