#include "base/dir_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/inert_text.h"
#include "base/logger.h"
#include "base/strings.h"

namespace kelo {
namespace {

Result<WalkAction> Visit(WalkEntry& entry, const WalkVisitor& visit) {
  auto action = visit(entry, nullptr);
  if (!action || *action == WalkAction::kSkipDir || !S_ISDIR(entry.st.st_mode)) return action;
  int read_errno = 0;
  auto names = ReadDirNames(entry.path, &read_errno);
  if (!names) {
    entry.error_number = read_errno;
    auto again = visit(entry, &names.error());
    if (!again) return again;
    return WalkAction::kContinue;
  }
  for (const std::string& name : *names) {
    WalkEntry child;
    child.path = JoinPath(entry.path, name);
    child.name = name;
    if (::lstat(child.path.c_str(), &child.st) != 0) {
      std::memset(&child.st, 0, sizeof(child.st));
      child.error_number = errno;
      const Error err = PathError("lstat", child.path, errno);
      auto r = visit(child, &err);
      if (!r) return r;
      continue;
    }
    auto r = Visit(child, visit);
    if (!r) return r;
  }
  return WalkAction::kContinue;
}

}  // namespace

Result<std::vector<std::string>> ReadDirNames(const std::string& dir, int* error_number) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (error_number != nullptr) *error_number = errno;
    return Fail(PathError("open", dir, errno));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    if (error_number != nullptr) *error_number = err;
    return Fail(PathError("readdirent", dir, err));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status walkTree(const std::string& root, const WalkVisitor& visit) {
  WalkEntry entry;
  entry.path = root;
  entry.name = BaseName(root);
  if (::lstat(root.c_str(), &entry.st) != 0) {
    std::memset(&entry.st, 0, sizeof(entry.st));
    entry.error_number = errno;
    const Error err = PathError("lstat", root, errno);
    auto r = visit(entry, &err);
    if (!r) return Fail(r.error());
    return {};
  }
  auto r = Visit(entry, visit);
  if (!r) return Fail(r.error());
  return {};
}

std::string WalkErrorReason(const WalkEntry& entry) {
  const std::string text = ErrnoText(entry.error_number);
  if (entry.error_number != ENAMETOOLONG) return text;
  return StrCat(text, " (", entry.path.size(), " bytes)");
}

void logSkippedOnce(const std::string& path, std::string_view reason) {
  static auto* mu = new std::mutex;
  static auto* named = new std::set<std::string>;
  {
    std::lock_guard lock(*mu);
    if (!named->insert(path).second) return;
  }
  Log(StrCat("Skipped ", InertText(path), ": ", InertText(reason)));
}

}  // namespace kelo
