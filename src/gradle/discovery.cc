#include "gradle/discovery.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/dir_walk.h"

namespace kelo {
namespace {

Status Visit(const std::string& root, const std::string& path, const std::string& name,
             const struct stat& st, std::vector<std::string>* found) {
  if (!S_ISDIR(st.st_mode)) {
    if (name == "build.gradle" || name == "build.gradle.kts") found->push_back(path);
    return {};
  }
  auto names = ReadDirNames(path);
  if (!names) return Fail(names.error());
  if (path != root && (name.starts_with('.') || name == "build")) return {};
  for (const std::string& child : *names) {
    const std::string child_path = JoinPath(path, child);
    struct stat child_st;
    if (::lstat(child_path.c_str(), &child_st) != 0) {
      return Fail(PathError("lstat", child_path, errno));
    }
    if (auto visited = Visit(root, child_path, child, child_st, found); !visited) return visited;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> findBuildGradleFiles(const std::string& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return Fail(PathError("lstat", root, errno));
  std::vector<std::string> found;
  if (auto visited = Visit(root, root, BaseName(root), st, &found); !visited) {
    return Fail(visited.error());
  }
  return found;
}

}  // namespace kelo
