#include "record/scan_root.h"

#include <mutex>

#include "base/path.h"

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

}  // namespace

ScanRootPlace placeOfScanRoot(std::string_view work_dir, std::string_view scan_root) {
  if (IsAtOrBelow(scan_root, work_dir)) return ScanRootPlace::kInWorkDir;
  if (IsAtOrBelow(work_dir, scan_root)) return ScanRootPlace::kAboveWorkDir;
  return ScanRootPlace::kApart;
}

void registerScanRoot(const std::string& root) {
  std::optional<std::string> resolved;
  if (!root.empty()) {
    if (auto real = Canonical(root)) resolved = *real;
  }
  std::lock_guard lock(Lock());
  Root() = std::move(resolved);
}

std::optional<std::string> registeredScanRoot() {
  std::lock_guard lock(Lock());
  return Root();
}

}  // namespace kelo
