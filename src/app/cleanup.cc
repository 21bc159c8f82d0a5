#include "app/cleanup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/log_writer.h"
#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/strings.h"
#include "record/run_files.h"

namespace kelo {
namespace {

constexpr const char* kFixedFiles[] = {kLogFileName, "payload.tar.gz", "keloinit.gradle"};

// Removes a file or an empty directory; warns unless it does not exist.
void RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return;
  // A directory that cannot go reports its own reason; a file keeps the unlink reason.
  if (errno != ENOTDIR) err = errno;
  if (err == ENOENT) return;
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
