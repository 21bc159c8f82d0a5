#include "app/cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/log_writer.h"
#include "base/dir_walk.h"
#include "base/file_io.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/warn.h"
#include "gradle/build_report.h"
#include "record/run_documents.h"
#include "record/run_files.h"

namespace kelo {
namespace {

// The fixed names this run claimed, in claim order.
struct ClaimedFiles {
  std::mutex mu;
  std::vector<std::string> names;
};
ClaimedFiles& Claimed() {
  static auto* claimed = new ClaimedFiles;
  return *claimed;
}

// True the first time a path is named. The signal task and the end of the run may both meet
// the same undeletable file; it is reported once. Keyed by the absolute location.
bool FirstWarningFor(const std::string& path) {
  static auto* mu = new std::mutex;
  static auto* warned = new std::set<std::string>;
  std::string key = CleanPath(path);
  if (!path.starts_with('/')) {
    if (auto cwd = CurrentDir()) key = JoinPath(*cwd, path);
  }
  std::lock_guard lock(*mu);
  return warned->insert(key).second;
}

// Removes a file or an empty directory; warns unless it does not exist or was warned about. A
// symbolic link is never ours: the run refuses to write through one, so a link found under the
// name of a file of ours was committed to the repository, and stays.
void RemovePath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return;
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return;
  // A directory that cannot go reports its own reason; a file keeps the unlink reason.
  if (errno != ENOTDIR) err = errno;
  if (err == ENOENT || !FirstWarningFor(path)) return;
  Warn(StrCat("failed to delete ", path, ": ", PathError("remove", path, err).message()));
}

// A document's path as warnings name it: relative to the working directory below it. At "/"
// the path stays absolute.
std::string ShownPath(const std::string& path, const std::string& cwd) {
  if (cwd.empty() || cwd == "/") return path;
  const std::optional<std::string> below = RelativeBelow(cwd, path);
  return below && !below->empty() ? *below : path;
}

}  // namespace

Status claimFixedFile(const char* name) {
  struct stat st;
  if (::lstat(name, &st) == 0) {
    const auto cwd = CurrentDir();
    const std::string where = cwd ? JoinPath(*cwd, name) : name;
    return Fail(StrCat(where, " already exists", S_ISLNK(st.st_mode) ? " (a symbolic link)" : "",
                       ": the agent writes its own ", name,
                       " there and removes it when the run ends, so it neither overwrites nor "
                       "removes a file it did not write; remove or rename it in the repository "
                       "(or clean the job's workspace) and run again"));
  }
  if (errno != ENOENT) return Fail(PathError("lstat", name, errno));
  ClaimedFiles& claimed = Claimed();
  std::lock_guard lock(claimed.mu);
  claimed.names.emplace_back(name);
  return {};
}

void forgetClaimedFilesForTest() {
  ClaimedFiles& claimed = Claimed();
  std::lock_guard lock(claimed.mu);
  claimed.names.clear();
}

Status cleanupScanEnvironment() {
  std::vector<std::string> fixed;
  {
    ClaimedFiles& claimed = Claimed();
    std::lock_guard lock(claimed.mu);
    fixed = claimed.names;
  }
  for (const std::string& name : fixed) RemovePath(name);
  const std::string cwd = CurrentDir().value_or("");
  // Documents go by the runs that wrote them, never by name: a committed file of the same name
  // stays. A build run that a signal cut short names what it wrote so far in its report only.
  for (const std::string& report : registeredDocumentReports()) {
    auto text = ReadWholeFile(report, O_NOFOLLOW);
    if (!text) continue;
    for (const auto& [dir, outcome] : parseBuildReport(*text).outcomes) {
      if (outcome.kind == ProjectOutcome::Kind::kGraphed) {
        RemovePath(ShownPath(JoinPath(dir, kDocumentName), cwd));
      }
    }
  }
  for (const std::string& path : runDocuments()) RemovePath(ShownPath(path, cwd));
  for (const std::string& path : registeredRunFiles()) RemovePath(path);
  return {};
}

}  // namespace kelo
