#include "record/run_outputs.h"

#include <atomic>
#include <mutex>

namespace kelo {
namespace {

struct Outputs {
  std::mutex mu;
  std::optional<std::string> dir;
  std::vector<FailedBuildFile> failed;
  std::vector<UnresolvedDependency> unresolved;
};

Outputs& State() {
  static auto* outputs = new Outputs;
  return *outputs;
}

std::atomic<bool> dry_run = false;

}  // namespace

bool dryRun() { return dry_run.load(); }
void setDryRun(bool on) { dry_run.store(on); }

void registerOutputDir(const std::string& dir) {
  std::lock_guard lock(State().mu);
  State().dir = dir;
}

std::optional<std::string> registeredOutputDir() {
  std::lock_guard lock(State().mu);
  return State().dir;
}

bool inOutputDir(const std::string& path) {
  const std::optional<std::string> dir = registeredOutputDir();
  if (!dir) return false;
  if (path == *dir) return true;
  return path.size() > dir->size() && path.starts_with(*dir) &&
         (dir->ends_with('/') || path[dir->size()] == '/');
}

void recordFailedBuildFiles(std::vector<FailedBuildFile> failed) {
  std::lock_guard lock(State().mu);
  State().failed = std::move(failed);
}

std::vector<FailedBuildFile> recordedFailedBuildFiles() {
  std::lock_guard lock(State().mu);
  return State().failed;
}

void recordUnresolvedDependencies(std::vector<UnresolvedDependency> unresolved) {
  std::lock_guard lock(State().mu);
  State().unresolved = std::move(unresolved);
}

std::vector<UnresolvedDependency> recordedUnresolvedDependencies() {
  std::lock_guard lock(State().mu);
  return State().unresolved;
}

}  // namespace kelo
