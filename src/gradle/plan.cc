#include "gradle/plan.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/strings.h"

namespace kelo {
namespace {

bool IsAtOrBelow(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return path.starts_with('/');
  if (root == ".") return !path.starts_with('/') && !path.starts_with("../") && path != "..";
  return path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/';
}

}  // namespace

void PrintTo(const PlannedRun& run, std::ostream* os) {
  *os << (run.build_root.empty() ? "file run" : "build run at " + run.build_root) << " of {";
  for (size_t i = 0; i < run.files.size(); ++i) *os << (i ? ", " : "") << run.files[i];
  *os << "}";
  for (const std::string& dir : run.skip_dirs) *os << " skip " << dir;
  if (!run.build_src_of.empty()) *os << " with the buildSrc of " << run.build_src_of;
  for (const std::string& dir : run.nested_builds) *os << " nesting " << dir;
}

std::string nestedBuildOf(const std::string& dir, const std::vector<std::string>& nested_dirs) {
  std::string found;
  for (const std::string& nested : nested_dirs) {
    if (IsAtOrBelow(dir, nested) && nested.size() > found.size()) found = nested;
  }
  return found;
}

bool hasSettingsFile(const std::string& dir) {
  struct stat st;
  for (const char* name : {"settings.gradle", "settings.gradle.kts"}) {
    if (::stat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

std::string buildRootOf(const std::string& build_file, const std::string& root,
                        const std::function<bool(const std::string&)>& has_settings) {
  const std::string top = CleanPath(root);
  // A settings file above the scan root is not ours to look at (a clone directory pointing
  // into a subproject): such a file runs on its own and Gradle finds its build itself.
  for (std::string dir = DirName(CleanPath(build_file)); IsAtOrBelow(dir, top);
       dir = DirName(dir)) {
    if (has_settings(dir)) return dir;
    if (dir == top) break;
  }
  return "";
}

std::string buildSrcOf(const std::string& build_file, const std::string& root,
                       const std::function<bool(const std::string&)>& has_settings) {
  const std::string build_root = buildRootOf(build_file, root, has_settings);
  if (build_root.empty()) return "";
  // The build file of a buildSrc without settings, whose build is the one it serves.
  const std::string dir = DirName(CleanPath(build_file));
  if (BaseName(dir) == "buildSrc" && build_root == DirName(dir)) return build_root;
  // A buildSrc with settings of its own (maybe of several projects) is still the buildSrc of the
  // build above it: Gradle builds it within that build's start.
  if (BaseName(build_root) != "buildSrc") return "";
  const std::string served = DirName(build_root);
  return IsAtOrBelow(served, CleanPath(root)) && has_settings(served) ? served : "";
}

std::vector<PlannedRun> planGradleRuns(const std::vector<std::string>& files,
                                       const std::string& root, GradleMode mode,
                                       const std::function<bool(const std::string&)>& has_settings,
                                       const std::vector<std::string>& excluded) {
  std::vector<PlannedRun> runs;
  // build.gradle and build.gradle.kts in one directory are one project: one run for both.
  std::map<std::string, size_t> file_run_of_dir;
  const auto add_file_run = [&](size_t i) {
    auto [it, fresh] = file_run_of_dir.try_emplace(DirName(files[i]), runs.size());
    if (fresh) runs.push_back({"", {}});
    runs[it->second].files.push_back(i);
  };
  // Many build files share their ancestors: ask about each directory once.
  std::map<std::string, bool> known;
  const auto cached = [&](const std::string& dir) {
    auto [it, fresh] = known.try_emplace(dir, false);
    if (fresh) it->second = has_settings(dir);
    return it->second;
  };
  if (mode == GradleMode::kFile) {
    for (size_t i = 0; i < files.size(); ++i) {
      add_file_run(i);
      runs[file_run_of_dir[DirName(files[i])]].build_src_of = buildSrcOf(files[i], root, cached);
    }
    return runs;
  }
  std::vector<std::string> build_roots(files.size());
  std::vector<std::string> build_src_of(files.size());
  std::set<std::string> roots_with_files;  // builds with a file outside their buildSrc
  for (size_t i = 0; i < files.size(); ++i) {
    build_roots[i] = buildRootOf(files[i], root, cached);
    build_src_of[i] = buildSrcOf(files[i], root, cached);
    if (!build_roots[i].empty() && build_src_of[i].empty()) roots_with_files.insert(build_roots[i]);
  }
  // The outermost build with files of its own at or above a build root: the one whose start
  // graphs it.
  const std::string top = CleanPath(root);
  const auto host_of = [&](const std::string& build_root) {
    std::string host = build_root;
    for (std::string dir = build_root; IsAtOrBelow(dir, top); dir = DirName(dir)) {
      if (roots_with_files.contains(dir)) host = dir;
      if (dir == DirName(dir)) break;
    }
    return host;
  };
  std::map<std::string, size_t> run_of_root;
  std::map<size_t, std::set<std::string>> nested_of_run;
  for (size_t i = 0; i < files.size(); ++i) {
    // Gradle builds buildSrc within the start of the build it serves. A buildSrc of a build with
    // nothing else to run is run on its own: as its own build when it has settings, else by file.
    const bool in_build_src = !build_src_of[i].empty();
    std::string run_root = build_roots[i];
    if (in_build_src) {
      if (roots_with_files.contains(build_src_of[i])) {
        run_root = build_src_of[i];
      } else if (build_roots[i] == build_src_of[i]) {
        run_root.clear();
      }
    }
    if (run_root.empty()) {
      add_file_run(i);
      runs[file_run_of_dir[DirName(files[i])]].build_src_of = build_src_of[i];
      continue;
    }
    // A build below another one's is graphed in that one's start; a buildSrc goes with the
    // build it serves, so that of a nested build, which Gradle builds without the init script
    // before 8.0, keeps a run of its own.
    std::string nested;
    if (!in_build_src) {
      const std::string host = host_of(run_root);
      if (host != run_root) nested = std::exchange(run_root, host);
    }
    auto [it, fresh] = run_of_root.try_emplace(run_root, runs.size());
    if (fresh) runs.push_back({run_root, {}});
    runs[it->second].files.push_back(i);
    if (in_build_src) runs[it->second].build_src_of = build_src_of[i];
    if (!nested.empty()) nested_of_run[it->second].insert(nested);
  }
  for (auto& [r, nested] : nested_of_run)
    runs[r].nested_builds.assign(nested.begin(), nested.end());
  // The owner of each build-file directory: its run's index, or none (excluded).
  std::map<std::string, std::optional<size_t>> owner;
  for (const std::string& file : excluded) owner.try_emplace(DirName(file));
  for (size_t r = 0; r < runs.size(); ++r) {
    for (size_t i : runs[r].files) owner[DirName(files[i])] = r;
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].build_root.empty()) continue;
    for (const auto& [dir, run] : owner) {
      if (run != r) runs[r].skip_dirs.push_back(dir);
    }
  }
  return runs;
}

}  // namespace kelo
