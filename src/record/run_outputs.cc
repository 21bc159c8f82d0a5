#include "record/run_outputs.h"

#include <atomic>
#include <mutex>

#include "base/path.h"

namespace kelo {
namespace {

struct Outputs {
  std::mutex mu;
  std::optional<std::string> dir;
  std::vector<Finding> findings;
  GraphFacts facts;
};

Outputs& State() {
  static auto* outputs = new Outputs;
  return *outputs;
}

std::atomic<bool> dry_run = false;
std::atomic<bool> artifact_hashes = false;

}  // namespace

bool dryRun() { return dry_run.load(); }
void setDryRun(bool on) { dry_run.store(on); }

bool artifactHashes() { return artifact_hashes.load(); }
void setArtifactHashes(bool on) { artifact_hashes.store(on); }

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
  return dir && IsAtOrBelow(path, *dir);
}

void recordFindings(std::vector<Finding> findings) {
  std::lock_guard lock(State().mu);
  State().findings = std::move(findings);
}

std::vector<Finding> recordedFindings() {
  std::lock_guard lock(State().mu);
  return State().findings;
}

void recordGraphFacts(GraphFacts facts) {
  std::lock_guard lock(State().mu);
  State().facts = std::move(facts);
}

GraphFacts recordedGraphFacts() {
  std::lock_guard lock(State().mu);
  return State().facts;
}

}  // namespace kelo
