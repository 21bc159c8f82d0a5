#include "app/cleanup.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/log_writer.h"
#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/strings.h"
#include "record/run_files.h"

namespace kelo {
namespace {

constexpr const char* kFixedFiles[] = {kLogFileName, "payload.tar.gz", "keloinit.gradle"};

// True the first time a path is named. The signal task and the end of the run may both meet
// the same undeletable file; it is reported once. Keyed by the absolute location.
bool FirstWarningFor(const std::string& path) {
  static auto* mu = new std::mutex;
  static auto* warned = new std::set<std::string>;
  char cwd[PATH_MAX];
  const std::string key = ::getcwd(cwd, sizeof(cwd)) != nullptr ? JoinPath(cwd, path) : path;
  std::lock_guard lock(*mu);
  return warned->insert(key).second;
}

// Removes a file or an empty directory; warns unless it does not exist or was warned about.
void RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return;
  // A directory that cannot go reports its own reason; a file keeps the unlink reason.
  if (errno != ENOTDIR) err = errno;
  if (err == ENOENT || !FirstWarningFor(path)) return;
  Log(StrCat("Warning: failed to delete ", path, ": ", PathError("remove", path, err).message()));
}

}  // namespace

bool isGraphFileName(std::string_view base_name) {
  return base_name.ends_with("kelo-dep-graph.json");
}

Status cleanupScanEnvironment() {
  for (const char* name : kFixedFiles) RemovePath(name);
  for (const std::string& path : registeredRunFiles()) RemovePath(path);
  (void)walkTree(".", [](const WalkEntry& entry, const Error* error) -> Result<WalkAction> {
    if (error != nullptr) return WalkAction::kSkipDir;
    if (S_ISDIR(entry.st.st_mode)) return WalkAction::kContinue;
    if (isGraphFileName(entry.name)) RemovePath(entry.path);
    return WalkAction::kContinue;
  });
  return {};
}

}  // namespace kelo
