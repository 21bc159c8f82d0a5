#include "gradle/init_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "base/dir_walk.h"
#include "base/file_io.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/writer.h"

namespace kelo {
namespace {

std::mutex& ScriptPathLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::string& WrittenScriptPath() {
  static auto* path = new std::string;
  return *path;
}

// path made absolute against the working directory; unchanged when that cannot be read.
std::string Absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  const auto cwd = CurrentDir();
  return cwd ? JoinPath(*cwd, path) : path;
}

// mkdir -p: each missing element is created with 0777 (the umask applies).
Status MakeDirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = CleanPath(dir + "/..");
  if (parent != dir && dir != "." && dir != "/") {
    if (auto made = MakeDirAll(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    const int err = errno;
    // Another task may have made it in between.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, err));
  }
  return {};
}

}  // namespace

Status dropEmbeddedFileToFS(std::string_view dir, std::string_view name) {
  if (auto made = MakeDirAll(CleanPath(dir)); !made) {
    return FailWrap("failed to create directory", made.error());
  }
  const std::string path = JoinPath(dir, name);
  // A repository may commit a link under the script's name to have it written elsewhere.
  if (auto written = WriteWholeFile(path, kEmbeddedInitScript, O_NOFOLLOW); !written) {
    return FailWrap("failed to write file", written.error());
  }
  {
    std::lock_guard lock(ScriptPathLock());
    WrittenScriptPath() = Absolute(path);
  }
  Log(StrCat("File written to: ", path, "\n"));
  return {};
}

std::string initScriptPath() {
  {
    std::lock_guard lock(ScriptPathLock());
    if (!WrittenScriptPath().empty()) return WrittenScriptPath();
  }
  return Absolute(kInitScriptName);
}

}  // namespace kelo
