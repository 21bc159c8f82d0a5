#include "gradle/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/dir_walk.h"
#include "base/names.h"
#include "base/strings.h"

namespace kelo {
namespace {

constexpr char kGradleWrapper[] = "./gradlew";

// The properties every dependency-graph run passes after the project directory.
void AppendGradleProperties(std::vector<std::string>& args, bool parallel,
                            std::string_view gradle_version) {
  args.emplace_back("-Dorg.gradle.console=plain");
  args.emplace_back("-Dorg.gradle.vfs.watch=false");
  const std::vector<std::string> off = gradleFeatureOffProperties(gradle_version);
  args.insert(args.end(), off.begin(), off.end());
  // A warning mode of "fail" in the build's gradle.properties would fail a run that only printed
  // deprecation warnings (Gradle 4.4 ignores the property).
  args.emplace_back("-Dorg.gradle.warning.mode=summary");
  // In a run of one build file one project acts: Gradle's parallel mode would change nothing
  // there (and Gradle 4 calls it incubating on every run), so the build's own setting stands.
  // Runs side by side, and build runs, switch it off.
  if (!parallel) args.emplace_back("-Dorg.gradle.parallel=false");
}

// major.minor at the start of a version ("8.0-rc-1": 8, 0); none when it starts with no number.
std::optional<std::pair<int, int>> MajorMinor(std::string_view version) {
  int major = 0, minor = 0;
  const char* end = version.data() + version.size();
  auto [p, ec] = std::from_chars(version.data(), end, major);
  if (ec != std::errc()) return std::nullopt;
  if (p != end && *p == '.') {
    auto [q, minor_ec] = std::from_chars(p + 1, end, minor);
    if (minor_ec != std::errc()) minor = 0;
  }
  return std::pair{major, minor};
}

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

void PrintTo(const FileDecision& decision, std::ostream* os) {
  static constexpr const char* kNames[] = {"succeeded", "failed", "not reached", "skipped",
                                           "runs alone"};
  *os << kNames[static_cast<int>(decision.outcome)];
  if (!decision.message.empty()) *os << ": " << decision.message;
}

std::vector<FileDecision> decideBuildRunFiles(const BuildReport& report,
                                              const std::vector<std::string>& dirs,
                                              const std::string& build_src_dir,
                                              const std::string& run_failure,
                                              const std::vector<std::string>& nested_dirs) {
  const std::set<std::string> projects(report.projects.begin(), report.projects.end());
  const std::set<std::string> builds(report.builds.begin(), report.builds.end());
  // Whether the build Gradle was started for listed its projects: a nested build, or buildSrc,
  // may list theirs before the run's own build fails.
  const bool run_build_listed = std::ranges::any_of(builds, [&](const std::string& build) {
    return build != build_src_dir && nestedBuildOf(build, nested_dirs).empty();
  });
  // A JVM that reads file names in another encoding than UTF-8 (no UTF-8 locale to be had)
  // sees no project in a directory whose name is not ASCII: its files fail, naming it.
  const bool names_unreadable = !report.charset.empty() && report.charset != "UTF-8";
  std::vector<FileDecision> decisions;
  for (const std::string& dir : dirs) {
    auto it = report.outcomes.find(dir);
    if (it != report.outcomes.end()) {
      const bool failed = it->second.kind == ProjectOutcome::Kind::kFailed;
      decisions.push_back(failed ? FileDecision{FileOutcome::kFailed, it->second.message}
                                 : FileDecision{FileOutcome::kSucceeded, ""});
      continue;
    }
    const std::string nested = nestedBuildOf(dir, nested_dirs);
    if (!build_src_dir.empty() && dir == build_src_dir) {
      // Gradle may build buildSrc before anything of the build acts, or not at all.
      std::string why = "the build run did not reach buildSrc";
      if (projects.contains(dir)) {
        why = "its project did not act";
      } else if (!run_build_listed) {
        why = StrCat("the build failed before buildSrc was graphed: ", run_failure);
      }
      decisions.push_back({FileOutcome::kRunAlone, why});
    } else if (auto alone = report.alone.find(nested);
               !nested.empty() && alone != report.alone.end()) {
      decisions.push_back({FileOutcome::kRunAlone, alone->second});
    } else if (!nested.empty() && !builds.contains(nested)) {
      // Its settings never reached the point where it lists its projects.
      decisions.push_back(
          {FileOutcome::kRunAlone,
           run_build_listed ? StrCat("the nested build at ", nested, " did not run in this start")
                            : StrCat("the build failed before the nested build at ", nested,
                                     " was graphed: ", run_failure)});
    } else if (auto failed = report.build_failures.find(nested);
               !nested.empty() && failed != report.build_failures.end() && projects.contains(dir)) {
      decisions.push_back({FileOutcome::kFailed, failed->second});
    } else if (projects.contains(dir) || (nested.empty() && !run_build_listed)) {
      decisions.push_back({FileOutcome::kNotReached, run_failure});
    } else if (names_unreadable && std::ranges::any_of(dir, [](char c) { return c & 0x80; })) {
      decisions.push_back(
          {FileOutcome::kFailed,
           StrCat("Gradle cannot read the name of ", dir, ": its JVM reads file names as ",
                  report.charset, "; run the agent with a UTF-8 locale (LC_ALL=C.UTF-8)")});
    } else {
      decisions.push_back({FileOutcome::kSkipped, ""});
    }
  }
  return decisions;
}

std::vector<std::string> warmUpArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {kGradleWrapper, "help", "--no-daemon"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> gradleFeatureOffProperties(std::string_view gradle_version) {
  // The configuration cache would reject a task that reads its project while it runs; isolated
  // projects reject the init script's allprojects. Where both names are read, the newer one wins
  // over the older, which is deprecated: only the newer is passed.
  const auto version = MajorMinor(gradle_version);
  const auto from = [&](int major, int minor) {
    return !version || *version >= std::pair{major, minor};
  };
  const auto before = [&](int major, int minor) {
    return !version || *version < std::pair{major, minor};
  };
  std::vector<std::string> properties;
  if (from(8, 1)) properties.emplace_back("-Dorg.gradle.configuration-cache=false");
  if (from(6, 6) && before(8, 1)) {
    properties.emplace_back("-Dorg.gradle.unsafe.configuration-cache=false");
  }
  if (from(7, 0) && before(9, 7)) {
    properties.emplace_back("-Dorg.gradle.unsafe.isolated-projects=false");
  }
  if (from(9, 7)) properties.emplace_back("-Dorg.gradle.isolated-projects=false");
  return properties;
}

std::vector<std::string> configurationFilterArgs(const GradleOptions& options) {
  std::vector<std::string> args = {std::string("-Dkelo.documentName=") + kDocumentName};
  for (const auto& [pattern, property] :
       {std::pair{&options.include_configurations, "-Dkelo.includeConfigurations="},
        std::pair{&options.exclude_configurations, "-Dkelo.excludeConfigurations="}}) {
    if (!pattern->empty()) args.push_back(property + *pattern);
  }
  // The SBOM's hashes need the artifacts' files, which Gradle resolves only when asked.
  if (options.artifact_files) args.push_back("-Dkelo.artifactFiles=true");
  return args;
}

std::vector<std::string> depGraphArgs(const std::string& build_file, const std::string& init_script,
                                      bool parallel, const GradleOptions& options,
                                      const std::string& report_file,
                                      const std::string& build_src_of,
                                      const std::string& gradle_version) {
  std::vector<std::string> args = {
      kGradleWrapper, "keloGradleDepGraph", "--no-daemon",      "-I",
      init_script,    "--project-dir",      DirName(build_file)};  // Gradle finds the build file
                                                                   // there
  AppendGradleProperties(args, parallel, gradle_version);
  if (!report_file.empty()) args.push_back("-Dkelo.report=" + report_file);
  if (!build_src_of.empty()) args.push_back("-Dkelo.buildSrcOf=" + build_src_of);
  const std::vector<std::string> filters = configurationFilterArgs(options);
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), options.extra_options.begin(), options.extra_options.end());
  return args;
}

std::vector<std::string> buildRunArgs(const BuildRun& run, const std::string& init_script,
                                      const GradleOptions& options) {
  std::vector<std::string> args = {kGradleWrapper, "keloGradleDepGraph", "--no-daemon",
                                   "-I",           init_script,          "--project-dir",
                                   run.build_root, "--continue"};
  // Gradle's parallel mode off: projects resolving side by side in one JVM can fail each other
  // (a known Gradle fault), and one run resolves one project at a time anyway.
  AppendGradleProperties(args, false, run.gradle_version);
  args.push_back("-Dkelo.buildReport=" + run.report_file);
  if (!run.skip_dirs.empty()) args.push_back("-Dkelo.skipDirsFile=" + run.skip_file);
  if (!run.scan_root.empty()) args.push_back("-Dkelo.scanRoot=" + run.scan_root);
  if (!run.build_src_of.empty()) args.push_back("-Dkelo.buildSrcOf=" + run.build_src_of);
  if (!run.nested_builds.empty()) args.push_back("-Dkelo.nestedBuildsFile=" + run.nested_file);
  // Projects without a build file are matched in the init script as their build files are here.
  if (!TrimSpace(options.exclude_paths).empty()) {
    args.push_back("-Dkelo.excludePaths=" + options.exclude_paths);
  }
  const std::vector<std::string> filters = configurationFilterArgs(options);
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), options.extra_options.begin(), options.extra_options.end());
  return args;
}

}  // namespace kelo
