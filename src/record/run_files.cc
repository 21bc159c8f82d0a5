#include "record/run_files.h"

#include <mutex>

namespace kelo {
namespace {

std::mutex& Lock() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::vector<std::string>& Files() {
  static auto* files = new std::vector<std::string>;
  return *files;
}

}  // namespace

void registerRunFile(const std::string& path) {
  std::lock_guard lock(Lock());
  Files().push_back(path);
}

std::vector<std::string> registeredRunFiles() {
  std::lock_guard lock(Lock());
  return Files();
}

}  // namespace kelo
