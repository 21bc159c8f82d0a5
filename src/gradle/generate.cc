#include "gradle/generate.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cpus.h"
#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/strings.h"
#include "config/env.h"
#include "gradle/discovery.h"
#include "gradle/plan.h"
#include "gradle/runner.h"
#include "gradle/worker_thread.h"
#include "record/dep_graph_summary.h"
#include "record/run_files.h"
#include "record/scan_root.h"
#include "record/stage.h"

namespace kelo {
namespace {

// An optional sign and decimal digits at the start of text; the rest is ignored. None when
// there is no digit or the value leaves the 64-bit range.
std::optional<int64_t> LeadingInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  // Read with the sign so that the most negative value still fits.
  std::string number = negative ? "-" : "";
  number.append(text.substr(0, digits));
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// build.gradle and build.gradle.kts side by side are one project, run once for both.
void LogSharedDirectories(const std::vector<std::string>& files, const std::string& root) {
  for (const PlannedRun& run : planGradleRuns(files, root, GradleMode::kFile, hasSettingsFile)) {
    for (size_t k = 1; k < run.files.size(); ++k) {
      Log(StrCat("One project, one run: ", files[run.files[k]], " counts with ",
                 files[run.files.front()]));
    }
  }
}

// Several build files of one Gradle build each start and configure the whole build in file
// mode; one line tells how to do it once.
void LogBuildModeHint(const std::vector<std::string>& files, const std::string& root) {
  for (const PlannedRun& run : planGradleRuns(files, root, GradleMode::kBuild, hasSettingsFile)) {
    if (run.files.size() < 2) continue;
    Log(StrCat("Hint: ", run.files.size(), " build files belong to the Gradle build at ",
               run.build_root, "; KELO_GRADLE_MODE=build runs each build once"));
    return;
  }
}

}  // namespace

int64_t workerCountFromSetting(std::string_view setting) {
  const std::string_view trimmed = TrimSpace(setting);
  if (trimmed.empty()) return 1;
  const std::optional<int64_t> value = LeadingInteger(trimmed);
  if (!value || *value < 0) {
    Log(StrCat("Invalid KELO_USE_CPUS_NUM=", Quote(trimmed), ", using ", 1));
    return 1;
  }
  if (*value == 0) return availableCpus();
  return *value;
}

namespace {

// One piece of work for the pool: a planned run, or files of a build run that it did not cover
// (one directory's), to run on their own.
struct Work {
  size_t run = 0;
  std::vector<size_t> fallback_files;
};

// The pool's queue. A task that ends may add work (a build run's fallbacks), so the pool ends
// only when the queue is empty and no task is busy.
class WorkQueue {
 public:
  explicit WorkQueue(size_t runs) {
    for (size_t i = 0; i < runs; ++i) items_.push_back({i, {}});
  }
  std::optional<Work> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || busy_ == 0; });
    if (items_.empty()) return std::nullopt;
    Work work = items_.front();
    items_.pop_front();
    ++busy_;
    return work;
  }
  void Done(const std::vector<Work>& more) {
    std::lock_guard lock(mu_);
    items_.insert(items_.end(), more.begin(), more.end());
    --busy_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Work> items_;
  size_t busy_ = 0;
};

Result<std::string> CurrentDir() {
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(ErrnoText(errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return cwd;
}

// A file of its own, as every file runs in file mode; the others of its directory count by its
// outcome. Returns the number of files that succeeded; a failure is kept in failure.
int32_t RunFile(const std::vector<size_t>& same_dir, const std::vector<std::string>& files,
                const std::string& root, Writer& out, int64_t workers,
                std::optional<FailedRun>& failure) {
  const size_t i = same_dir.front();
  const std::string& file = files[i];
  bool ok = false;
  const std::string stage = ReplaceAll(StrCat("dep-graph-gen:", file), ".", "_");
  const Status staged = runWorkerStage(stage, [&]() -> Status {
    // The number is the file's discovery index, not a pool slot.
    const std::string prefix = workers == 1 ? "" : StrCat("[thread-", i, "] ");
    FailureCause cause;
    Status ran = runGradleDepGraph(prefix, file, root, out, &cause);
    ok = static_cast<bool>(ran);
    if (!ok) failure = FailedRun{same_dir, ran.error().message(), std::move(cause)};
    return ran;
  });
  if (!staged && !failure) failure = FailedRun{same_dir, staged.error().message(), {}};  // thrown
  return ok ? static_cast<int32_t>(same_dir.size()) : 0;
}

// The path of file below root; a path outside root stays whole.
std::string PathBelow(const std::string& root, const std::string& file) {
  std::string dir = CleanPath(root);
  if (!dir.ends_with('/')) dir.push_back('/');
  return file.starts_with(dir) ? file.substr(dir.size()) : file;
}

// After the summary: the build files of each failed run with its error and what Gradle said
// went wrong, one line each through the process logger.
void LogFailureDigest(const std::vector<FailedRun>& failed, const std::vector<std::string>& files,
                      const std::string& root) {
  if (failed.empty()) return;
  Log("\n--- Failed build files ---\n");
  for (const FailedRun& f : failed) {
    std::vector<std::string> paths;
    for (size_t i : f.files) paths.push_back(PathBelow(root, files[i]));
    Log(StrCat("  ", Join(paths, ", "), ": ", f.error, "\n"));
    const std::vector<std::string>& lines = f.cause.lines;
    const char* label = f.cause.what_went_wrong ? "What went wrong: " : "Last output: ";
    if (!lines.empty()) Log(StrCat("    ", label, lines[0], "\n"));
    if (lines.size() > 1) Log(StrCat("    ", lines[1], "\n"));
  }
}

// One Gradle run for a whole build, as its own stage. Counts the files it covered and returns
// the others, grouped by directory, for runs of their own.
std::vector<std::vector<size_t>> RunBuild(size_t index, const PlannedRun& run,
                                          const std::vector<std::string>& files,
                                          const std::string& root, const std::string& run_dir,
                                          Writer& out, int64_t workers,
                                          std::atomic<int32_t>& successes) {
  std::vector<std::vector<size_t>> missed;
  const std::string stage = ReplaceAll(StrCat("dep-graph-build:", run.build_root), ".", "_");
  (void)runWorkerStage(stage, [&]() -> Status {
    const std::string prefix = workers == 1 ? "" : StrCat("[thread-", run.files.front(), "] ");
    const std::string stem = StrCat("kelo-gradle-build-", index);
    BuildRun build{run.build_root, {}, JoinPath(run_dir, stem + ".projects"),
                   JoinPath(run_dir, stem + ".acted")};
    registerRunFile(build.list_file);
    registerRunFile(build.acted_file);
    for (size_t i : run.files) build.files.push_back(files[i]);
    const BuildRunOutcome outcome = runGradleBuild(prefix, build, root, out);
    std::map<std::string, size_t> missed_of_dir;
    for (size_t k = 0; k < run.files.size(); ++k) {
      if (outcome.covered[k]) {
        successes.fetch_add(1);
        continue;
      }
      auto [it, fresh] =
          missed_of_dir.try_emplace(DirName(files[run.files[k]]), missed.size());
      if (fresh) missed.emplace_back();
      missed[it->second].push_back(run.files[k]);
    }
    return outcome.ran;
  });
  return missed;
}

}  // namespace

int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers) {
  return processBuildFiles(files, root, out, workers, GradleMode::kFile);
}

int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers, GradleMode mode,
                          std::vector<FailedRun>* failed) {
  std::atomic<int32_t> successes = 0;
  // Runs of their own by their first file: each file is in one such run at most, so each slot
  // has a single writer.
  std::vector<std::optional<FailedRun>> failures(files.size());
  const std::vector<PlannedRun> runs = planGradleRuns(files, root, mode, hasSettingsFile);
  // The warm-up keeps parallel runs from racing to fetch the wrapper's distribution; a lone
  // run fetches what it needs itself.
  if (mode == GradleMode::kFile || (runs.size() > 1 && workers > 1)) {
    (void)warmUpGradle(root, out);
  }
  std::string run_dir = ".";
  if (mode == GradleMode::kBuild) {
    if (auto cwd = CurrentDir()) run_dir = *cwd;
  }

  // A pool of as many tasks as may run Gradle at once takes the runs in discovery order: a
  // repository with thousands of build files costs no more threads than the worker count.
  const auto pool_size = static_cast<size_t>(
      std::clamp<int64_t>(workers, 1, static_cast<int64_t>(files.size())));
  WorkQueue queue(runs.size());
  const auto task = [&] {
    while (std::optional<Work> work = queue.Take()) {
      std::vector<Work> fallbacks;
      const PlannedRun& run = runs[work->run];
      const bool own_run = !work->fallback_files.empty() || run.build_root.empty();
      const std::vector<size_t>& same_dir =
          work->fallback_files.empty() ? run.files : work->fallback_files;
      try {
        if (own_run) {
          successes.fetch_add(
              RunFile(same_dir, files, root, out, workers, failures[same_dir.front()]));
        } else {
          for (std::vector<size_t>& missed :
               RunBuild(work->run, run, files, root, run_dir, out, workers, successes)) {
            fallbacks.push_back({work->run, std::move(missed)});
          }
        }
      } catch (...) {
        // Thrown outside the run's stage: still this run's failure, and the queue must hear of
        // it. A build run's files it did not count stay uncounted, without runs of their own.
        fallbacks.clear();
        const std::string text = currentExceptionText();
        Log(StrCat("Gradle run of ", files[same_dir.front()], " stopped by an ", text));
        if (own_run) failures[same_dir.front()] = FailedRun{same_dir, text, {}};
      }
      queue.Done(fallbacks);
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(pool_size);
    for (size_t t = 0; t < pool_size; ++t) pool.push_back(startWorkerThread(task));
  }  // Every task has ended here.
  if (failed) {
    for (std::optional<FailedRun>& f : failures) {
      if (f) failed->push_back(std::move(*f));
    }
  }
  return successes.load();
}

Status generateDependencyGraphs(Writer& out) {
  auto cwd = CurrentDir();
  if (!cwd) return Fail(StrCat("failed to get current directory: ", cwd.error().message()));

  std::string root = getEnvWithDotenv("BITBUCKET_CLONE_DIR");
  if (root.empty()) root = *cwd;
  registerScanRoot(root);  // the payload and the clean-up look for documents there too
  Log(StrCat("Scanning for build.gradle files in: ", root, "\n"));

  auto files = findBuildGradleFiles(root);
  if (!files) return Fail(StrCat("failed to find build.gradle files: ", files.error().message()));
  if (files->empty()) {
    Log("No build.gradle files found in the repository");
    return {};
  }
  Log(StrCat("Found ", files->size(), " build.gradle files:\n"));
  for (size_t i = 0; i < files->size(); ++i) {
    Log(StrCat("  ", i + 1, ". ", (*files)[i], "\n"));
  }
  Log("\nStarting Gradle dependency graph generation...");

  const int64_t workers = workerCountFromSetting(getEnvWithDotenv("KELO_USE_CPUS_NUM"));
  const GradleMode mode = gradleModeFromSetting(getEnvWithDotenv("KELO_GRADLE_MODE"));
  for (const auto& [setting, what] :
       {std::pair{"KELO_GRADLE_INCLUDE_CONFIGURATIONS", "only configurations matching "},
        std::pair{"KELO_GRADLE_EXCLUDE_CONFIGURATIONS", "leaving out configurations matching "}}) {
    const std::string pattern = getEnvWithDotenv(setting);
    if (!pattern.empty()) Log(StrCat("Configuration filter: ", what, setting, "=", Quote(pattern)));
  }
  LogSharedDirectories(*files, root);
  if (mode == GradleMode::kFile) {
    LogBuildModeHint(*files, root);
  } else {
    Log(StrCat("Gradle mode: build (one run per Gradle build; build files outside a build, or ",
               "not covered by its run, run on their own)\n"));
  }
  std::vector<FailedRun> failed;
  const int64_t successful = processBuildFiles(*files, root, out, workers, mode, &failed);

  DepGraphSummary& summary = depGraphSummary();
  summary.TotalFiles = static_cast<int64_t>(files->size());
  summary.Successful = successful;
  summary.Failed = summary.TotalFiles - successful;
  summary.Collected = 0;
  summary.MaxWorkers = workers;

  Log("\n--- Summary ---\n");
  Log(StrCat("Total files processed: ", summary.TotalFiles, "\n"));
  Log(StrCat("Successful: ", summary.Successful, "\n"));
  Log(StrCat("Failed: ", summary.Failed, "\n"));
  LogFailureDigest(failed, *files, root);
  return {};
}

}  // namespace kelo
