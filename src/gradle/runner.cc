#include "gradle/runner.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/dir_walk.h"
#include "base/file_io.h"
#include "base/logger.h"
#include "base/shell_words.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "config/env.h"
#include "gradle/build_report.h"
#include "gradle/init_script.h"

namespace kelo {
namespace {

constexpr char kGradleWrapper[] = "./gradlew";

// Starts the wrapper in root and copies its output into out until it ends. The child's own
// failure comes first; a write error of out only counts when the child succeeded. *started,
// when given, tells whether the child started at all.
Status RunWrapper(const std::vector<std::string>& args, const std::string& root, Writer& out,
                  bool* started = nullptr) {
  SpawnOptions options;
  options.argv = args;
  options.cwd = root;
  options.env = gradleChildEnvironment();
  auto child = Subprocess::Start(options);
  if (started) *started = child.has_value();
  if (!child) return Fail(child.error());
  Status copied = child->CopyOutput(out);
  Status waited = child->Wait();
  if (!waited) return waited;
  return copied;
}

// The directory as the JVM names it canonically; the path itself when it cannot be resolved.
std::string CanonicalDir(const std::string& dir) {
  char* resolved = ::realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return dir;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

}  // namespace

WriteResult prefixWriter::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  if (prefix_.empty()) return w_.Write(p);
  WriteResult result;
  while (!p.empty()) {
    const size_t nl = p.find('\n');
    if (nl == std::string_view::npos && held_.size() + p.size() < kMaxHeldLine) {
      if (line_start_) held_.append(prefix_);
      line_start_ = false;
      held_.append(p);
      result.n += p.size();
      return result;
    }
    // A whole line, or a line too long to hold any further.
    const std::string_view piece = nl == std::string_view::npos ? p : p.substr(0, nl + 1);
    WriteResult w = WriteLine(piece);
    result.n += w.n;
    if (w.error) {
      result.error = w.error;
      return result;
    }
    p.remove_prefix(piece.size());
  }
  return result;
}

Status prefixWriter::Flush() {
  std::lock_guard lock(mu_);
  if (held_.empty()) return {};
  WriteResult w = WriteLine("");
  if (w.error) return Fail(*w.error);
  return {};
}

WriteResult prefixWriter::WriteLine(std::string_view piece) {
  if (line_start_) held_.append(prefix_);
  const size_t ahead = held_.size();
  held_.append(piece);
  line_start_ = piece.ends_with('\n');
  WriteResult w = w_.Write(held_);
  held_.clear();  // keeps its capacity: no allocation per line
  w.n = w.n > ahead ? std::min(w.n - ahead, piece.size()) : 0;
  return w;
}

std::vector<std::string> gradleExtraOptions() {
  const std::string value = getEnvWithDotenv("KELO_GRADLE_OPTIONS");
  if (value.empty()) return {};
  auto words = SplitShellWords(value);
  if (!words) {
    Log(StrCat("Warning: failed to parse KELO_GRADLE_OPTIONS: ", words.error().message()));
    return {};
  }
  return *words;
}

std::vector<std::string> gradleChildEnvironment() {
  std::vector<std::string> env = environSnapshot();
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("KELO_API_KEY="); });
  return env;
}

std::vector<std::string> warmUpArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {kGradleWrapper, "help", "--no-daemon"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

namespace {

// The properties every dependency-graph run passes after the project directory.
void AppendGradleProperties(std::vector<std::string>& args, bool parallel) {
  // The configuration cache (under its name before and after Gradle 8.1) would reject a task
  // that reads its project while it runs; isolated projects reject the init script's
  // allprojects (under its name before and after Gradle 9.7). A warning mode of "fail" in the
  // build's gradle.properties would fail a run that only printed deprecation warnings (Gradle
  // 4.4 ignores the property).
  for (const char* property :
       {"-Dorg.gradle.console=plain", "-Dorg.gradle.vfs.watch=false",
        "-Dorg.gradle.configuration-cache=false", "-Dorg.gradle.unsafe.configuration-cache=false",
        "-Dorg.gradle.unsafe.isolated-projects=false", "-Dorg.gradle.isolated-projects=false",
        "-Dorg.gradle.warning.mode=summary"}) {
    args.emplace_back(property);
  }
  args.emplace_back(parallel ? "-Dorg.gradle.parallel=true" : "-Dorg.gradle.parallel=false");
}

}  // namespace

std::vector<std::string> configurationFilterArgs() {
  std::vector<std::string> args;
  for (const auto& [setting, property] :
       {std::pair{"KELO_GRADLE_INCLUDE_CONFIGURATIONS", "-Dkelo.includeConfigurations="},
        std::pair{"KELO_GRADLE_EXCLUDE_CONFIGURATIONS", "-Dkelo.excludeConfigurations="}}) {
    const std::string pattern = getEnvWithDotenv(setting);
    if (!pattern.empty()) args.push_back(property + pattern);
  }
  return args;
}

std::vector<std::string> depGraphArgs(const std::string& build_file, bool parallel,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      kGradleWrapper,   "keloGradleDepGraph", "--no-daemon",      "-I",
      initScriptPath(), "--project-dir",      DirName(build_file)};  // Gradle finds the build file
                                                                     // there
  AppendGradleProperties(args, parallel);
  const std::vector<std::string> filters = configurationFilterArgs();
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> buildRunArgs(const BuildRun& run, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {kGradleWrapper, "keloGradleDepGraph", "--no-daemon",
                                   "-I",           initScriptPath(),     "--project-dir",
                                   run.build_root, "--continue"};
  // Gradle's parallel mode off: projects resolving side by side in one JVM can fail each other
  // (a known Gradle fault), and one run resolves one project at a time anyway.
  AppendGradleProperties(args, false);
  args.push_back("-Dkelo.buildReport=" + run.report_file);
  if (!run.skip_dirs.empty()) args.push_back("-Dkelo.skipDirsFile=" + run.skip_file);
  const std::vector<std::string> filters = configurationFilterArgs();
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Status warmUpGradle(const std::string& root, Writer& out) {
  Status ran = RunWrapper(warmUpArgs(gradleExtraOptions()), root, out);
  if (!ran) (void)out.Write(StrCat("gradle command failed: ", ran.error().message()));
  return ran;
}

Status runGradleDepGraph(const std::string& prefix, const std::string& build_file,
                         const std::string& root, Writer& out, FailureCause* cause) {
  // Gradle's own parallel mode only when this is the single worker.
  const std::vector<std::string> args =
      depGraphArgs(build_file, prefix.empty(), gradleExtraOptions());
  prefixWriter writer(out, prefix);
  Logger logger(&writer, /*with_date=*/false);
  logger.Log(StrCat("\n--- Processing: ", build_file, " ---\n"));
  logger.Log(StrCat("Command: ", Join(args, " "), "\n"));
  logger.Log(StrCat("Working directory: ", root, "\n"));
  // Only the child's output passes the watcher, never the messages logged around it.
  FailureCauseWriter watched(writer);
  Status ran = RunWrapper(args, root, watched);
  if (!ran) {
    const FailureCause seen = watched.Cause();
    if (cause) *cause = seen;
    logger.Log(StrCat("gradle command failed for ", build_file, ": ", ran.error().message()));
    // Gradle 5 and later refuse a directory that lies below a build without being one of its
    // projects (a sample or fixture); older versions built it alone.
    for (const std::string& line : seen.lines) {
      if (line.find("is not part of the build defined by settings file") == std::string::npos) {
        continue;
      }
      logger.Log(StrCat("Likely cause: ", DirName(build_file),
                        " is not a project of the Gradle build above it; give it a settings "
                        "file of its own, or include it in that build's settings, to have it "
                        "scanned\n"));
      break;
    }
  } else {
    logger.Log(StrCat("Successfully processed: ", build_file, "\n"));
  }
  (void)writer.Flush();  // nothing of this run may stay held
  return ran;
}

BuildRunOutcome runGradleBuild(const std::string& prefix, const BuildRun& run,
                               const std::string& root, Writer& out) {
  BuildRunOutcome outcome;
  const std::vector<std::string> args = buildRunArgs(run, gradleExtraOptions());
  prefixWriter writer(out, prefix);
  Logger logger(&writer, /*with_date=*/false);
  logger.Log(StrCat("\n--- Processing build: ", run.build_root, " (", run.files.size(),
                    " build files) ---\n"));

  // Files of the run's own: a symbolic link planted under their names is refused. The report
  // is emptied last and read only when Gradle ran, so a report left by a killed earlier run
  // never counts.
  bool started = false;
  std::string skip_list;
  for (const std::string& dir : run.skip_dirs) skip_list.append(dir).push_back('\0');
  if (!run.skip_dirs.empty()) {
    if (auto written = WriteWholeFile(run.skip_file, skip_list, O_NOFOLLOW); !written) {
      outcome.ran = Fail(written.error());
    }
  }
  if (outcome.ran) {
    if (auto emptied = WriteWholeFile(run.report_file, "", O_NOFOLLOW); !emptied) {
      outcome.ran = Fail(emptied.error());
    }
  }
  FailureCauseWriter watched(writer);
  if (outcome.ran) {
    logger.Log(StrCat("Command: ", Join(args, " "), "\n"));
    logger.Log(StrCat("Working directory: ", root, "\n"));
    outcome.ran = RunWrapper(args, root, watched, &started);
  }
  if (!outcome.ran) {
    outcome.cause = watched.Cause();
    logger.Log(StrCat("gradle command failed for build ", run.build_root, ": ",
                      outcome.ran.error().message()));
  } else {
    logger.Log(StrCat("Successfully processed build: ", run.build_root, "\n"));
  }

  BuildReport report;
  if (started) {
    if (auto text = ReadWholeFile(run.report_file, O_NOFOLLOW)) report = parseBuildReport(*text);
  }
  // Why a file whose project did not act failed: what Gradle said, else the run's error.
  std::string run_failure = "its project did not act";
  if (!outcome.cause.lines.empty()) {
    run_failure = outcome.cause.lines[0];
  } else if (!outcome.ran) {
    run_failure = outcome.ran.error().message();
  }
  const std::set<std::string> projects(report.projects.begin(), report.projects.end());
  std::set<std::string> file_dirs;
  for (const std::string& file : run.files) {
    const std::string dir = CanonicalDir(DirName(file));
    file_dirs.insert(dir);
    auto it = report.outcomes.find(dir);
    if (it != report.outcomes.end() && it->second.kind != ProjectOutcome::Kind::kFailed) {
      outcome.files.push_back(FileOutcome::kSucceeded);
      outcome.messages.emplace_back();
      logger.Log(StrCat("Covered by the build run: ", file, "\n"));
    } else if (it != report.outcomes.end()) {
      outcome.files.push_back(FileOutcome::kFailed);
      outcome.messages.push_back(it->second.message);
      logger.Log(StrCat("Failed in the build run: ", file, ": ", outcome.messages.back(), "\n"));
    } else if (projects.contains(dir) || projects.empty()) {
      outcome.files.push_back(FileOutcome::kNotReached);
      outcome.messages.push_back(run_failure);
      logger.Log(StrCat("Failed in the build run: ", file, ": ", outcome.messages.back(), "\n"));
    } else {
      outcome.files.push_back(FileOutcome::kSkipped);
      outcome.messages.emplace_back();
      logger.Log(StrCat("Not part of the build at ", run.build_root, ": ", file,
                        " (include it in the settings file, or give it a settings file of its "
                        "own)\n"));
    }
  }
  for (const std::string& dir : report.projects) {
    auto it = report.outcomes.find(dir);
    if (file_dirs.contains(dir) || it == report.outcomes.end()) continue;
    if (it->second.kind == ProjectOutcome::Kind::kGraphed) {
      ++outcome.without_build_file;
      logger.Log(StrCat("Graphed without a build file: ", dir, "\n"));
    } else if (it->second.kind == ProjectOutcome::Kind::kFailed) {
      logger.Log(StrCat("Failed without a build file: ", dir, ": ", it->second.message, "\n"));
    }
  }
  (void)writer.Flush();  // nothing of this run may stay held
  return outcome;
}

}  // namespace kelo
