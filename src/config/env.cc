#include "config/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/file_io.h"
#include "base/strings.h"
#include "config/dotenv.h"

extern char** environ;

namespace kelo {
namespace {

constexpr char kDotenvPath[] = ".env";

bool DotenvExists() {
  struct stat st;
  return ::stat(kDotenvPath, &st) == 0;
}

}  // namespace

std::shared_mutex& environmentLock() {
  static std::shared_mutex* lock = new std::shared_mutex;
  return *lock;
}

std::optional<std::string> lookupEnv(const std::string& name) {
  std::shared_lock lock(environmentLock());
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnv(const std::string& name, const std::string& value) {
  std::unique_lock lock(environmentLock());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) {
  std::unique_lock lock(environmentLock());
  ::unsetenv(name.c_str());
}

std::vector<std::string> environSnapshot() {
  std::shared_lock lock(environmentLock());
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Status loadDotenv(const std::string& path, bool override) {
  auto text = ReadWholeFile(path);
  if (!text) return Fail(text.error());
  auto vars = parseDotenv(*text);
  if (!vars) return Fail(vars.error());
  std::unique_lock lock(environmentLock());
  for (const auto& [name, value] : *vars) {
    if (!override && std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
      return Fail("setenv " + name + ": " + ErrnoText(errno));
    }
  }
  return {};
}

namespace {

std::mutex& JobEnvironmentMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::optional<std::map<std::string, std::string>>& JobEnvironment() {
  static auto* job = new std::optional<std::map<std::string, std::string>>;
  return *job;
}

}  // namespace

void noteJobEnvironment() {
  std::map<std::string, std::string> job;
  for (const std::string& entry : environSnapshot()) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) job.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  std::lock_guard lock(JobEnvironmentMutex());
  JobEnvironment() = std::move(job);
}

std::optional<std::string> jobEnvValue(const std::string& name) {
  {
    std::lock_guard lock(JobEnvironmentMutex());
    if (const auto& job = JobEnvironment()) {
      auto it = job->find(name);
      if (it == job->end()) return std::nullopt;
      return it->second;
    }
  }
  return lookupEnv(name);
}

void forgetJobEnvironmentForTest() {
  std::lock_guard lock(JobEnvironmentMutex());
  JobEnvironment().reset();
}

std::string getEnvWithDotenv(const std::string& name) {
  if (auto v = lookupEnv(name); v && !v->empty()) return *v;
  if (!DotenvExists()) return "";
  (void)loadDotenv(kDotenvPath, false);
  return lookupEnv(name).value_or("");
}

EnvLookup getEnvWithDotenvLookup(const std::string& name) {
  if (auto v = lookupEnv(name)) return {*v, true};
  if (DotenvExists()) {
    (void)loadDotenv(kDotenvPath, false);
    if (auto v = lookupEnv(name)) return {*v, true};
  }
  return {"", false};
}

}  // namespace kelo
