#include "record/scan_root.h"

#include <stdlib.h>

#include <memory>
#include <mutex>

namespace kelo {
namespace {

std::mutex& Lock() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::optional<std::string>& Root() {
  static auto* root = new std::optional<std::string>;
  return *root;
}

// True when path is dir or lies below it.
bool AtOrBelow(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

}  // namespace

ScanRootPlace placeOfScanRoot(std::string_view work_dir, std::string_view scan_root) {
  if (AtOrBelow(scan_root, work_dir)) return ScanRootPlace::kInWorkDir;
  if (AtOrBelow(work_dir, scan_root)) return ScanRootPlace::kAboveWorkDir;
  return ScanRootPlace::kApart;
}

void registerScanRoot(const std::string& root) {
  std::optional<std::string> resolved;
  if (!root.empty()) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), &::free);
    if (real) resolved = real.get();
  }
  std::lock_guard lock(Lock());
  Root() = std::move(resolved);
}

std::optional<std::string> registeredScanRoot() {
  std::lock_guard lock(Lock());
  return Root();
}

}  // namespace kelo
