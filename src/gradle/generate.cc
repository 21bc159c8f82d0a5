#include "gradle/generate.h"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/strings.h"
#include "ci/ci_output.h"
#include "ci/repository_root.h"
#include "config/masking.h"
#include "gradle/discovery.h"
#include "gradle/init_script.h"
#include "gradle/plan.h"
#include "gradle/runner.h"
#include "gradle/worker_thread.h"
#include "record/dep_graph_summary.h"
#include "record/run_documents.h"
#include "record/run_files.h"
#include "record/run_outputs.h"
#include "record/run_state.h"
#include "record/scan_root.h"
#include "record/stage.h"

namespace kelo {
namespace {

// build.gradle and build.gradle.kts side by side are one project, run once for both.
void LogSharedDirectories(const std::vector<std::string>& files, const std::string& root) {
  for (const PlannedRun& run : planGradleRuns(files, root, GradleMode::kFile, hasSettingsFile)) {
    for (size_t k = 1; k < run.files.size(); ++k) {
      Log(StrCat("One project, one run: ", inertText(files[run.files[k]]), " counts with ",
                 inertText(files[run.files.front()])));
    }
  }
}

// Several build files of one Gradle build each start and configure the whole build in file
// mode; one line tells how to do it once.
void LogBuildModeHint(const std::vector<std::string>& files, const std::string& root) {
  for (const PlannedRun& run : planGradleRuns(files, root, GradleMode::kBuild, hasSettingsFile)) {
    if (run.files.size() < 2) continue;
    Log(StrCat("Hint: ", run.files.size(), " build files belong to the Gradle build at ",
               inertText(run.build_root), "; KELO_GRADLE_MODE=build runs each build once"));
    return;
  }
}

// A file of its own, as every file runs in file mode; the others of its directory count by its
// outcome. A file counts by its document: written in this run, it succeeds even when the wrapper
// then fails (as a project does in a build run). Returns the number of files that succeeded; a
// failure is kept in failure.
int32_t RunFile(const std::vector<size_t>& same_dir, const std::vector<std::string>& files,
                const std::string& root, const std::string& run_dir, Writer& out,
                const GradleOptions& options, std::optional<FailedRun>& failure,
                BuildReport& reported, const std::string& progress,
                const std::string& gradle_version, const std::string& build_src_of = {}) {
  const size_t i = same_dir.front();
  const std::string& file = files[i];
  bool ok = false;
  const std::string stage = ReplaceAll(StrCat("dep-graph-gen:", file), ".", "_");
  const Status staged = runWorkerStage(stage, [&]() -> Status {
    // The number is the file's discovery index, not a pool slot.
    const std::string prefix = options.workers == 1 ? "" : StrCat("[thread-", i, "] ");
    FailureCause cause;
    // What did not resolve comes back in a report of the run's own.
    const std::string report_file = JoinPath(run_dir, StrCat("kelo-gradle-file-", i, ".report"));
    registerRunFile(report_file);
    // The document the run writes is its own once it stands there changed.
    const std::string document = JoinPath(DirName(file), kDocumentName);
    registerPossibleDocument(document);
    Status ran = runGradleDepGraph(prefix, file, root, options, out, &cause, progress, report_file,
                                   &reported, build_src_of, gradle_version);
    ok = static_cast<bool>(ran);
    if (!ok) {
      if (isRunDocument(document) && !stopRequested()) {
        prefixWriter writer(out, prefix);
        (void)writer.Write(StrCat("Warning: ./gradlew failed with ", ran.error().message(),
                                  " after writing the graph of ", file, "; the graph counts\n"));
        ok = true;
        return {};
      }
      failure = FailedRun{same_dir, ran.error().message(), std::move(cause)};
    }
    return ran;
  });
  if (!staged && !failure) failure = FailedRun{same_dir, staged.error().message(), {}};  // thrown
  return ok ? static_cast<int32_t>(same_dir.size()) : 0;
}

// The file Gradle's "* Where:" names, below the root when it lies there; "" when none.
std::string WhereFile(const FailureCause& c, const std::string& root) {
  // The agent's own init script is no place the repository can mend: the run's file stands. A
  // file of the repository's that bears the same name elsewhere is named as any other.
  if (c.where_file.empty() || c.where_file == initScriptPath()) return "";
  return c.where_file.starts_with(root + "/") ? pathBelowRoot(root, c.where_file) : c.where_file;
}

// "failed in lib/build.gradle line 8: " when Gradle's "* Where:" names a file other than the
// failure's one build file: another file, or one of the several files a build run failed for;
// "" otherwise.
std::string WherePrefix(const FailedRun& f, const std::vector<std::string>& files,
                        const std::string& root) {
  const std::string where = WhereFile(f.cause, root);
  if (where.empty()) return "";
  if (f.files.size() == 1 && pathBelowRoot(root, files[f.files.front()]) == where) return "";
  const std::string line = f.cause.where_line > 0 ? StrCat(" line ", f.cause.where_line) : "";
  return StrCat("failed in ", where, line, ": ");
}

// What Gradle said that says most, without its "> " mark: its most specific line, else the run's
// error when Gradle said nothing.
std::string_view StatedCause(const FailedRun& f) {
  std::string_view what = f.cause.lines.empty() ? std::string_view(f.error) : f.cause.specific();
  if (what.starts_with("> ")) what.remove_prefix(2);
  return what;
}

// A directory as the digest and the record name it: below root, "." for root itself.
std::string DirBelowRoot(const std::string& dir, const std::string& root) {
  return dir == root ? std::string(".") : pathBelowRoot(root, dir);
}

// After the summary: the build files of each failed run with its error and what Gradle said
// went wrong, one line each through the process logger; on GitHub and Azure, each file also as
// an error on the job's page, at the file and line Gradle named when it lies in the repository.
void LogFailureDigest(const std::vector<FailedRun>& failed,
                      const std::vector<std::pair<std::string, std::string>>& failed_projects,
                      const std::vector<std::string>& files, const std::string& root) {
  if (failed.empty() && failed_projects.empty()) return;
  Log("\n--- Failed build files ---\n");
  for (const FailedRun& f : failed) {
    std::vector<std::string> paths;
    for (size_t i : f.files) paths.push_back(pathBelowRoot(root, files[i]));
    Log(StrCat("  ", inertText(Join(paths, ", ")), ": ", inertText(WherePrefix(f, files, root)),
               inertText(maskUrlCredentials(f.error)), "\n"));
    const std::vector<std::string>& lines = f.cause.lines;
    const char* label = f.cause.what_went_wrong ? "What went wrong: " : "Last output: ";
    if (!lines.empty()) Log(StrCat("    ", label, inertText(maskUrlCredentials(lines[0])), "\n"));
    if (lines.size() > 1) Log(StrCat("    ", inertText(maskUrlCredentials(lines[1])), "\n"));
  }
  for (const auto& [dir, message] : failed_projects) {
    Log(StrCat("  ", inertText(DirBelowRoot(dir, root)), " (a project without a build file): ",
               inertText(maskUrlCredentials(message.substr(0, message.find('\n')))), "\n"));
  }
  if (ciConsole() != CiConsole::kGitHub && ciConsole() != CiConsole::kAzure) return;
  // The page resolves an annotation's file from the repository's root, which may lie above.
  const std::string in_repository = scanRootInRepository(root);
  for (const FailedRun& f : failed) {
    const FailureCause& c = f.cause;
    const std::string where = WhereFile(c, root);
    const bool where_inside = !where.empty() && c.where_file.starts_with(root + "/");
    const std::string_view what = StatedCause(f);
    for (size_t i : f.files) {
      const std::string file = pathBelowRoot(root, files[i]);
      if (where_inside) {
        annotateError(repositoryPath(in_repository, where), c.where_line,
                      StrCat("Gradle failed for ", file, where == file ? "" : StrCat(" in ", where),
                             ": ", maskUrlCredentials(what)));
      } else {
        annotateError(repositoryPath(in_repository, file), 0,
                      StrCat("Gradle failed for ", file, ": ", maskUrlCredentials(what)));
      }
    }
  }
  for (const auto& [dir, message] : failed_projects) {
    annotateError("", 0,
                  StrCat("Gradle failed for the project in ", DirBelowRoot(dir, root), ": ",
                         maskUrlCredentials(message.substr(0, message.find('\n')))));
  }
  logErrorAnnotationsLeftOff();
}

// Counts of a generation, shared by the pool's tasks.
struct Tally {
  std::atomic<int32_t> successes = 0;
  std::atomic<int64_t> skipped = 0;
  std::atomic<int64_t> without_build_file = 0;
  std::mutex mu;  // guards failed_without_build_file, unresolved and facts
  std::vector<std::pair<std::string, std::string>> failed_without_build_file;
  std::vector<Finding> unresolved;
  GraphFacts facts;

  void AddReported(std::vector<Finding> entries, GraphFacts more) {
    std::lock_guard lock(mu);
    unresolved.insert(unresolved.end(), std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
    facts.Append(std::move(more));
  }
};

// One Gradle run for a whole build, as its own stage: it decides every file of the build. Failed
// files are kept in failures by their first file, one entry per failed project directory and
// one for the files of a build that failed before they acted. stem names the run's own files.
void RunBuild(const std::string& stem, const PlannedRun& run, const std::vector<std::string>& files,
              const std::string& root, const std::string& run_dir, Writer& out,
              const GradleOptions& options, Tally& tally,
              std::vector<std::optional<FailedRun>>& failures, const std::string& progress,
              const std::string& gradle_version) {
  const std::string stage = ReplaceAll(StrCat("dep-graph-build:", run.build_root), ".", "_");
  // The files of buildSrc and of nested builds that the build run left without an outcome, by
  // directory.
  std::map<std::string, std::vector<size_t>> run_alone;
  (void)runWorkerStage(stage, [&]() -> Status {
    const std::string prefix =
        options.workers == 1 ? "" : StrCat("[thread-", run.files.front(), "] ");
    BuildRun build{run.build_root,
                   {},
                   run.skip_dirs,
                   JoinPath(run_dir, stem + ".report"),
                   JoinPath(run_dir, stem + ".skip"),
                   root,
                   run.build_src_of,
                   gradle_version,
                   run.nested_builds,
                   JoinPath(run_dir, stem + ".nested")};
    registerRunFile(build.report_file);
    if (!run.nested_builds.empty()) registerRunFile(build.nested_file);
    registerDocumentReport(build.report_file);
    if (!run.skip_dirs.empty()) registerRunFile(build.skip_file);
    for (size_t i : run.files) build.files.push_back(files[i]);
    const BuildRunOutcome outcome = runGradleBuild(prefix, build, root, options, out, progress);
    if (stopRequested()) return outcome.ran;  // cancelled: no file has an outcome
    for (const std::string& document : outcome.documents) registerWrittenDocument(document);
    tally.without_build_file.fetch_add(outcome.without_build_file);
    tally.AddReported(std::move(outcome.unresolved), std::move(outcome.facts));
    if (!outcome.failed_without_build_file.empty()) {
      std::lock_guard lock(tally.mu);
      tally.failed_without_build_file.insert(tally.failed_without_build_file.end(),
                                             outcome.failed_without_build_file.begin(),
                                             outcome.failed_without_build_file.end());
    }
    // One digest entry per failed project directory, and one for all files the build never
    // reached, kept at their first file.
    std::map<std::string, size_t> entry_of_dir;
    std::optional<size_t> not_reached;
    for (size_t k = 0; k < run.files.size(); ++k) {
      const size_t i = run.files[k];
      switch (outcome.files[k].outcome) {
        case FileOutcome::kSucceeded:
          tally.successes.fetch_add(1);
          break;
        case FileOutcome::kSkipped:
          tally.skipped.fetch_add(1);
          break;
        case FileOutcome::kRunAlone:
          run_alone[DirName(files[i])].push_back(i);
          break;
        case FileOutcome::kFailed: {
          auto [it, fresh] = entry_of_dir.try_emplace(DirName(files[i]), i);
          // The digest keeps to one line a file; the build's output has the whole message.
          const std::string& message = outcome.files[k].message;
          if (fresh) failures[i] = FailedRun{{}, message.substr(0, message.find('\n')), {}};
          failures[it->second]->files.push_back(i);
          break;
        }
        case FileOutcome::kNotReached:
          if (!not_reached) {
            not_reached = i;
            failures[i] =
                FailedRun{{},
                          outcome.ran ? outcome.files[k].message : outcome.ran.error().message(),
                          outcome.cause};
          }
          failures[*not_reached]->files.push_back(i);
          break;
      }
    }
    return outcome.ran;
  });
  if (stopRequested()) return;
  // Only what the build run left without an outcome starts Gradle again: a nested build as a
  // build run of its own, the others by directory.
  std::map<std::string, std::vector<size_t>> nested_alone;  // by nested build root
  for (auto it = run_alone.begin(); it != run_alone.end();) {
    const std::string nested = nestedBuildOf(it->first, run.nested_builds);
    if (nested.empty()) {
      ++it;
      continue;
    }
    std::vector<size_t>& alone = nested_alone[nested];
    alone.insert(alone.end(), it->second.begin(), it->second.end());
    it = run_alone.erase(it);
  }
  size_t fallback = 0;
  for (auto& [nested, alone] : nested_alone) {
    std::ranges::sort(alone);
    // It owns only its files here: every other directory of the run, and the run's own skipped
    // ones, are another's.
    std::set<std::string> skip(run.skip_dirs.begin(), run.skip_dirs.end());
    for (size_t i : run.files) skip.insert(DirName(files[i]));
    for (size_t i : alone) skip.erase(DirName(files[i]));
    Log(StrCat("The nested build at ", inertText(nested), " runs on its own"));
    RunBuild(StrCat(stem, "-", ++fallback), PlannedRun{nested, alone, {skip.begin(), skip.end()}},
             files, root, run_dir, out, options, tally, failures, progress, gradle_version);
  }
  for (const auto& [dir, same_dir] : run_alone) {
    BuildReport reported;
    tally.successes.fetch_add(RunFile(same_dir, files, root, run_dir, out, options,
                                      failures[same_dir.front()], reported, progress,
                                      gradle_version, run.build_src_of));
    tally.AddReported(std::move(reported.unresolved), std::move(reported.facts));
  }
}

// The summary's last line when nothing was graphed or a build file failed: whether the step fails
// for it, and how to change that.
// failed_projects: the projects without a build file among summary.Failed.
std::string& GraphOutcome() {
  static auto* line = new std::string;
  return *line;
}

void LogGraphErrorsVerdict(const DepGraphSummary& summary, bool fail_on_graph_errors,
                           int64_t failed_projects = 0) {
  if (summary.TotalFiles > 0 && summary.Failed == 0) {
    GraphOutcome() = StrCat(summary.TotalFiles == 1 ? "The build file was" : "All ",
                            summary.TotalFiles == 1 ? "" : StrCat(summary.TotalFiles),
                            summary.TotalFiles == 1 ? "" : " build files were", " graphed");
    return;
  }
  std::string what = summary.TotalFiles == 0 ? std::string("No build file was processed")
                                             : StrCat(summary.Failed - failed_projects, " of ",
                                                      summary.TotalFiles, " build files failed");
  if (failed_projects > 0) {
    what += StrCat(", and ", failed_projects, " project", failed_projects == 1 ? "" : "s",
                   " without a build file");
  }
  if (fail_on_graph_errors) {
    GraphOutcome() = StrCat(what, ": with KELO_FAIL_ON_GRAPH_ERRORS=true the step fails with exit ",
                            "code 6 after the upload");
  } else {
    GraphOutcome() =
        StrCat(what, ": the step does not fail for that unless KELO_FAIL_ON_GRAPH_ERRORS=true");
  }
  Log(StrCat(GraphOutcome(), "\n"));
}

}  // namespace

std::string graphOutcomeLine() { return GraphOutcome(); }

bool graphErrorsFailTheStep(const GradleOptions& options) {
  const DepGraphSummary& summary = depGraphSummary();
  return options.fail_on_graph_errors && (summary.TotalFiles == 0 || summary.Failed > 0);
}

int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, const GradleOptions& options, GenerationReport* report,
                          const std::vector<std::string>& excluded) {
  const int64_t workers = options.workers;
  const GradleMode mode = options.mode;
  Tally tally;
  // Failures by the first file they count for: each file is in one failure at most, so each
  // slot has a single writer.
  std::vector<std::optional<FailedRun>> failures(files.size());
  const std::vector<PlannedRun> runs = planGradleRuns(files, root, mode, hasSettingsFile, excluded);
  // The warm-up keeps parallel runs from racing to fetch the wrapper's distribution; a lone
  // run fetches what it needs itself.
  // A stage of its own, so that the stage table accounts for its time.
  if (mode == GradleMode::kFile || (runs.size() > 1 && workers > 1)) {
    (void)runStage("gradle-warm-up", [&] { return warmUpGradle(root, options, out); });
  }
  // The wrapper's Gradle version, read once: it names the properties each run passes.
  const std::string gradle_version = readWrapperGradleVersion(root);
  // The runs' report files lie in the working directory, as the init script does.
  std::string run_dir = ".";
  if (auto cwd = CurrentDir()) run_dir = *cwd;

  // A pool of as many tasks as may run Gradle at once takes the runs in discovery order: a
  // repository with thousands of build files costs no more threads than the worker count.
  const auto pool_size =
      static_cast<size_t>(std::clamp<int64_t>(workers, 1, static_cast<int64_t>(files.size())));
  std::atomic<size_t> next_run = 0;
  const auto task = [&] {
    for (size_t r = next_run.fetch_add(1); r < runs.size() && !stopRequested();
         r = next_run.fetch_add(1)) {
      const PlannedRun& run = runs[r];
      // Runs are taken in order, so r counts them as they start.
      const std::string progress = StrCat("[", r + 1, "/", runs.size(), "] ");
      try {
        if (run.build_root.empty()) {
          BuildReport reported;
          tally.successes.fetch_add(RunFile(run.files, files, root, run_dir, out, options,
                                            failures[run.files.front()], reported, progress,
                                            gradle_version, run.build_src_of));
          tally.AddReported(std::move(reported.unresolved), std::move(reported.facts));
        } else {
          RunBuild(StrCat("kelo-gradle-build-", r), run, files, root, run_dir, out, options, tally,
                   failures, progress, gradle_version);
        }
      } catch (...) {
        // Thrown outside the run's stage: still this run's failure. A build run's files it did
        // not count stay uncounted, counted as failed.
        const std::string text = currentExceptionText();
        Log(StrCat("Gradle run of ", inertText(files[run.files.front()]), " stopped by an ",
                   inertText(text)));
        if (run.build_root.empty()) failures[run.files.front()] = FailedRun{run.files, text, {}};
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(pool_size);
    for (size_t t = 0; t < pool_size; ++t) pool.push_back(startWorkerThread(task));
  }  // Every task has ended here.
  for (const std::string& hint : takeRepeatedHints()) Log(hint);
  if (report) {
    for (std::optional<FailedRun>& f : failures) {
      if (f) report->failed.push_back(std::move(*f));
    }
    report->skipped = tally.skipped.load();
    report->without_build_file = tally.without_build_file.load();
    report->failed_without_build_file = std::move(tally.failed_without_build_file);
    report->unresolved = std::move(tally.unresolved);
    report->facts = std::move(tally.facts);
  }
  return tally.successes.load();
}

std::vector<Finding> findingsOf(const GenerationReport& report,
                                const std::vector<std::string>& files, const std::string& root) {
  // What Gradle and the init script said may quote a repository URL with its credentials; the
  // record goes into the SBOM and the step summary.
  std::vector<Finding> findings;
  for (const FailedRun& f : report.failed) {
    // The line that says what to fix: Gradle's most specific ">" line, else its first.
    std::string cause = StrCat(WherePrefix(f, files, root), maskUrlCredentials(f.error));
    if (!f.cause.lines.empty()) cause += StrCat(" (", maskUrlCredentials(StatedCause(f)), ")");
    for (size_t i : f.files) {
      findings.push_back(
          {Finding::Kind::kFailedBuildFile, pathBelowRoot(root, files[i]), "", "", cause});
    }
  }
  std::vector<Finding> sorted;
  for (const auto& [dir, message] : report.failed_without_build_file) {
    sorted.push_back({Finding::Kind::kFailedProject, DirBelowRoot(dir, root), "", "",
                      maskUrlCredentials(message)});
  }
  for (const Finding& u : report.unresolved) {
    sorted.push_back({Finding::Kind::kUnresolved, DirBelowRoot(u.where, root), u.configuration,
                      u.selector, maskUrlCredentials(u.cause)});
  }
  // Runs end in any order side by side; the record does not depend on it.
  std::ranges::sort(sorted);
  findings.insert(findings.end(), sorted.begin(), sorted.end());
  return findings;
}

GraphFacts factsBelowRoot(GraphFacts facts, const std::string& root) {
  const std::string prefix = root == "/" ? root : root + "/";
  const auto below = [&](std::string& dir) {
    if (dir == root) {
      dir = ".";
    } else if (dir.starts_with(prefix)) {
      dir = pathBelowRoot(root, dir);
    } else {
      dir.clear();
    }
  };
  for (GradleProject& p : facts.projects) {
    if (!p.dir.empty()) below(p.dir);
    below(p.reported_by);
  }
  for (ModuleFacts& m : facts.modules) below(m.reported_by);
  std::erase_if(facts.files, [&](FileFacts& f) {
    below(f.project_dir);
    f.path = CleanPath(f.path);
    f.below_root = f.path.starts_with(prefix) ? pathBelowRoot(root, f.path) : "";
    return f.project_dir.empty();
  });
  return facts;
}

Status generateDependencyGraphs(Writer& out, const GradleOptions& options) {
  auto cwd = CurrentDir();
  if (!cwd) return Fail(StrCat("failed to get current directory: ", cwd.error().message()));

  // One form of the root everywhere: absolute and free of symbolic links, so that discovery
  // enters a linked clone directory, Gradle gets absolute project directories, and the init
  // script can tell what lies outside. A root that cannot be resolved fails discovery below.
  std::string root = options.clone_dir;
  if (root.empty()) root = *cwd;
  if (!root.starts_with('/')) root = JoinPath(*cwd, root);
  root = CleanPath(root);
  if (std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), &::free);
      real) {
    root = real.get();
  }
  registerScanRoot(root);  // the payload and the clean-up look for documents there too
  Log(StrCat("Scanning for build.gradle files in: ", inertText(root), "\n"));

  auto found = findBuildGradleFiles(root);
  if (!found) return Fail(StrCat("failed to find build.gradle files: ", found.error().message()));
  // The output directory holds what runs kept, never a project.
  if (const std::optional<std::string> resolved_root = registeredScanRoot()) {
    std::erase_if(*found, [&](const std::string& file) {
      return inOutputDir(JoinPath(*resolved_root, pathBelowRoot(root, file)));
    });
  }
  std::vector<std::string> excluded;
  const std::vector<std::string> kept =
      excludeBuildFiles(*found, root, options.exclude_patterns, &excluded);
  if (!excluded.empty()) {
    Log(StrCat("Excluded by KELO_EXCLUDE_PATHS: ", excluded.size(), " build files"));
    if (debugEnabled()) {
      for (const std::string& file : excluded) Log(StrCat("  excluded: ", inertText(file)));
    }
  }
  const std::vector<std::string>* files = &kept;
  if (files->empty()) {
    Log("No build.gradle files found in the repository");
    Log("\n--- Summary ---\nTotal files processed: 0\nSuccessful: 0\nFailed: 0\n");
    LogGraphErrorsVerdict(depGraphSummary(), options.fail_on_graph_errors);
    return {};
  }
  Log(StrCat("Found ", files->size(), " build.gradle files:\n"));
  for (size_t i = 0; i < files->size(); ++i) {
    Log(StrCat("  ", i + 1, ". ", inertText((*files)[i]), "\n"));
  }
  Log("\nStarting Gradle dependency graph generation...");

  for (const std::string& line : options.invalid) Log(line);
  const int64_t workers = options.workers;
  const GradleMode mode = options.mode;
  for (const auto& [setting, what, pattern] :
       {std::tuple{"KELO_GRADLE_INCLUDE_CONFIGURATIONS", "only configurations matching ",
                   &options.include_configurations},
        std::tuple{"KELO_GRADLE_EXCLUDE_CONFIGURATIONS", "leaving out configurations matching ",
                   &options.exclude_configurations}}) {
    if (!pattern->empty()) {
      Log(StrCat("Configuration filter: ", what, setting, "=", Quote(*pattern)));
    }
  }
  LogSharedDirectories(*files, root);
  if (mode == GradleMode::kFile) {
    LogBuildModeHint(*files, root);
  } else {
    Log(StrCat("Gradle mode: build (one run per Gradle build, its buildSrc included; build files ",
               "outside a build run on their own)\n"));
  }
  if (const std::string locale = nonUtf8Locale(options.environment()); !locale.empty()) {
    const std::string what = locale == "no locale setting"
                                 ? std::string("none of LC_ALL, LC_CTYPE and LANG is set")
                                 : StrCat(locale, " is not a UTF-8 locale");
    Log(StrCat("Locale: ", what, "; Gradle runs with LC_ALL=C.UTF-8 so that it reads file names ",
               "that are not ASCII"));
  }
  GenerationReport report;
  const int64_t successful = processBuildFiles(*files, root, out, options, &report, excluded);
  // A cancelled generation has no outcome to sum up: the runs it stopped did not fail.
  if (stopRequested()) return Fail(stopText());

  // A skipped file is neither successful nor failed: it was not processed. A failed project
  // without a build file counts as failed beside the files.
  const auto failed_projects = static_cast<int64_t>(report.failed_without_build_file.size());
  DepGraphSummary& summary = depGraphSummary();
  summary.TotalFiles = static_cast<int64_t>(files->size()) - report.skipped;
  summary.Successful = successful;
  summary.Failed = summary.TotalFiles - successful + failed_projects;
  summary.Collected = 0;
  summary.MaxWorkers = workers;

  Log("\n--- Summary ---\n");
  Log(StrCat("Total files processed: ", summary.TotalFiles, "\n"));
  Log(StrCat("Successful: ", summary.Successful, "\n"));
  Log(StrCat("Failed: ", summary.Failed, "\n"));
  if (report.skipped > 0) Log(StrCat("Skipped: ", report.skipped, "\n"));
  if (report.without_build_file > 0 || failed_projects > 0) {
    Log(StrCat("Projects without a build file: ", report.without_build_file, " graphed, ",
               failed_projects, " failed\n"));
  }
  if (!report.unresolved.empty()) {
    // The figure of the step summary and the SBOM, with the configurations that asked.
    const UnresolvedCount n = countUnresolved(report.unresolved);
    Log(StrCat("Unresolved dependencies: ", n.dependencies, " in ", n.projects,
               n.projects == 1 ? " project" : " projects", " (in ", n.configurations,
               n.configurations == 1 ? " configuration)\n" : " configurations)\n"));
  }
  LogGraphErrorsVerdict(summary, options.fail_on_graph_errors, failed_projects);
  LogFailureDigest(report.failed, report.failed_without_build_file, *files, root);
  recordFindings(findingsOf(report, *files, root));
  recordGraphFacts(factsBelowRoot(std::move(report.facts), root));
  return {};
}

}  // namespace kelo
