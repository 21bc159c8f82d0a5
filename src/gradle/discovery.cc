#include "gradle/discovery.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/dir_walk.h"
#include "base/strings.h"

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

std::vector<std::string> excludePatterns(std::string_view setting) {
  std::vector<std::string> patterns;
  while (true) {
    const size_t comma = setting.find(',');
    const std::string_view pattern = TrimSpace(setting.substr(0, comma));
    if (!pattern.empty()) patterns.emplace_back(pattern);
    if (comma == std::string_view::npos) return patterns;
    setting.remove_prefix(comma + 1);
  }
}

std::string pathBelowRoot(const std::string& root, const std::string& file) {
  std::string dir = CleanPath(root);
  if (!dir.ends_with('/')) dir.push_back('/');
  return file.starts_with(dir) ? file.substr(dir.size()) : file;
}

std::vector<std::string> excludeBuildFiles(const std::vector<std::string>& files,
                                           const std::string& root,
                                           const std::vector<std::string>& patterns,
                                           std::vector<std::string>* excluded) {
  std::vector<std::string> kept;
  for (const std::string& file : files) {
    const std::string below = pathBelowRoot(root, file);
    bool matched = false;
    for (const std::string& pattern : patterns) {
      if (::fnmatch(pattern.c_str(), below.c_str(), 0) == 0) {
        matched = true;
        break;
      }
    }
    (matched ? *excluded : kept).push_back(file);
  }
  return kept;
}

}  // namespace kelo
