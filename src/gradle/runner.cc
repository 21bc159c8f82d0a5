#include "gradle/runner.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/dir_walk.h"
#include "base/file_io.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "base/warn.h"
#include "ci/ci_output.h"
#include "config/masking.h"
#include "gradle/build_report.h"
#include "gradle/init_script.h"
#include "gradle/plan.h"
#include "record/findings.h"
#include "record/run_documents.h"
#include "record/run_outputs.h"
#include "record/run_state.h"

namespace kelo {
namespace {

// What did not resolve, each cause as the run holds it once the log has shown it.
void HoldCut(std::vector<Finding>& unresolved) {
  for (Finding& u : unresolved) u.cause = heldMessage(u.cause);
}

// Starts the wrapper in root and copies its output into out until it ends. The child's own
// failure comes first; a write error of out only counts when the child succeeded. *started,
// when given, tells whether the child started at all.
Status RunWrapper(const std::vector<std::string>& args, const std::string& root,
                  const GradleOptions& options, Writer& out, bool* started = nullptr) {
  SpawnOptions spawn;
  spawn.argv = args;
  spawn.cwd = root;
  spawn.env = gradleChildEnvironment(options.environment());
  auto child = Subprocess::Start(spawn);
  if (started) *started = child.has_value();
  if (!child) return Fail(child.error());
  Status copied = child->CopyOutput(out);
  Status waited = child->Wait();
  if (!waited) return waited;
  return copied;
}

// A list of directories for the init script, each ending in NUL, written as a file of the run's
// own: never through a link planted under its name.
Status WriteDirList(const std::string& path, const std::vector<std::string>& dirs) {
  std::string list;
  for (const std::string& dir : dirs) list.append(dir).push_back('\0');
  return WriteWholeFile(path, list, O_NOFOLLOW);
}

// The directory as the JVM names it canonically; the path itself when it cannot be resolved.
std::string CanonicalDir(const std::string& dir) {
  char* resolved = ::realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return dir;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// "[k/N] done in 2.1 s", "[k/N] failed after 2.1 s" or, stopped by a signal, "[k/N] cancelled
// after 2.1 s": a run's last line.
std::string RunTimeLine(std::string_view progress, bool ok,
                        std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", took.count());
  const char* outcome = ok ? "done in " : stopRequested() ? "cancelled after " : "failed after ";
  return StrCat(progress, outcome, seconds, " s\n");
}

// The line of a run that a signal stopped: not Gradle's failure.
std::string CancelledLine(std::string_view what) {
  return StrCat("Gradle run ", what, " stopped: ", stopText(), "\n");
}

// Hints that every run would repeat, with the number of runs they apply to.
struct RepeatedHints {
  std::mutex mu;
  std::vector<std::pair<std::string, int64_t>> hints;  // in the order first seen
};
RepeatedHints& Hints() {
  static auto* hints = new RepeatedHints;
  return *hints;
}

// Keeps the hint for takeRepeatedHints instead of saying it in every run.
void NoteRepeatedHint(std::string hint) {
  if (hint.empty()) return;
  while (hint.ends_with('\n')) hint.pop_back();
  RepeatedHints& h = Hints();
  std::lock_guard lock(h.mu);
  for (auto& [text, count] : h.hints) {
    if (text == hint) {
      ++count;
      return;
    }
  }
  h.hints.emplace_back(std::move(hint), 1);
}

// Each run says so when KELO_GRADLE_OPTIONS did not split: its Gradle runs without them.
void WarnOfExtraOptions(const GradleOptions& options) {
  if (!options.extra_options_error.empty()) Warn(options.extra_options_error);
}

// The frame of one Gradle run, shared by the file and build runners: a blank line and the
// header open it, its output sits in a folded section on the CI platform's console (only where
// runs are serial: a section of parallel runs would hold other runs' lines too), and its last
// line, below the section, gives its outcome and time.
class RunFrame {
 public:
  RunFrame(Logger& logger, prefixWriter& writer, std::string_view progress, std::string_view header,
           bool serial)
      : logger_(logger), writer_(writer), progress_(progress) {
    const std::string title = StrCat(progress, header);
    logger_.Log("\n");
    if (serial) section_.emplace(title);
    logger_.Log(StrCat(title, "\n"));
  }
  // Logs the command line (secrets masked) and its directory, then runs the wrapper in root, its
  // output into out. A wrapper that could not start leaves its hint for takeRepeatedHints.
  Status Run(const std::vector<std::string>& args, const std::string& root,
             const GradleOptions& options, Writer& out, bool* started) {
    logger_.Log(StrCat("Command: ", inertText(Join(maskArguments(args), " ")), "\n"));
    logger_.Log(StrCat("Working directory: ", inertText(root), "\n"));
    Status ran;
    {
      // The build's output can neither close the section nor write annotations of its own.
      CommandsStopped stopped;
      ran = RunWrapper(args, root, options, out, started);
    }
    if (!*started) NoteRepeatedHint(wrapperHint(root));
    return ran;
  }
  void Close(bool ok) {
    (void)writer_.Flush();  // nothing of this run may stay held
    section_.reset();
    logger_.Log(RunTimeLine(progress_, ok, start_));
    (void)writer_.Flush();
  }

 private:
  Logger& logger_;
  prefixWriter& writer_;
  const std::string progress_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::optional<ConsoleSection> section_;
};

}  // namespace

std::vector<std::string> takeRepeatedHints() {
  RepeatedHints& h = Hints();
  std::lock_guard lock(h.mu);
  std::vector<std::string> lines;
  for (const auto& [text, count] : h.hints) {
    lines.push_back(count == 1 ? text
                               : StrCat(text, " (said once for the ", count, " Gradle runs it ",
                                        "applies to)"));
  }
  h.hints.clear();
  return lines;
}

std::string wrapperHint(const std::string& root) {
  const std::string wrapper = JoinPath(root, "gradlew");
  struct stat st;
  if (::stat(wrapper.c_str(), &st) != 0) {
    return StrCat("Hint: no gradlew in ", root,
                  ": the agent runs the repository's own Gradle wrapper (./gradlew with "
                  "gradle/wrapper/); commit the wrapper (`gradle wrapper` writes it), or run the "
                  "agent in the directory that holds it\n");
  }
  if (S_ISREG(st.st_mode) && ::access(wrapper.c_str(), X_OK) != 0) {
    return StrCat("Hint: ", wrapper,
                  " is not executable: run `chmod +x gradlew` before the agent in this job, and "
                  "`git update-index --chmod=+x gradlew` (then commit) to fix it in the "
                  "repository\n");
  }
  return "";
}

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

std::string nonUtf8Locale(const std::vector<std::string>& env) {
  // The first of these that is set and not empty decides how file names are read.
  // Read in Gradle's environment: the repository's .env may set them for Gradle.
  std::map<std::string, std::string> settings;
  for (const std::string& entry : env) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      if (entry.starts_with(StrCat(name, "="))) settings[name] = entry.substr(entry.find('=') + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string& value = settings[name];
    if (value.empty()) continue;
    // A locale that is not installed falls back to "C", whatever its name says.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, value.c_str(), static_cast<locale_t>(0));
    const bool utf8 = locale != static_cast<locale_t>(0) &&
                      std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
    if (locale != static_cast<locale_t>(0)) ::freelocale(locale);
    return utf8 ? "" : StrCat(name, "=", Quote(value));
  }
  return "no locale setting";
}

std::vector<std::string> gradleChildEnvironment(const std::vector<std::string>& from) {
  std::vector<std::string> env = from;
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("KELO_API_KEY="); });
  if (!nonUtf8Locale(from).empty()) {
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("LC_ALL="); });
    env.emplace_back("LC_ALL=C.UTF-8");  // built into glibc
  }
  return env;
}

namespace {

constexpr size_t kMaxWrapperProperties = 64 * 1024;

}  // namespace

std::string wrapperGradleVersion(std::string_view properties) {
  // Java properties: "key=value", "key: value" or "key value"; '#' and '!' open comments; a
  // backslash quotes the next character ("https\://"). The last distributionUrl counts.
  std::string url;
  while (!properties.empty()) {
    const size_t eol = properties.find_first_of("\r\n");
    std::string_view line = TrimSpace(properties.substr(0, eol));
    properties.remove_prefix(eol == std::string_view::npos ? properties.size() : eol + 1);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    const size_t key_end = line.find_first_of("=: \t\\");
    if (key_end == std::string_view::npos || line.substr(0, key_end) != "distributionUrl") continue;
    std::string_view rest = TrimSpace(line.substr(key_end));
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) rest.remove_prefix(1);
    rest = TrimSpace(rest);
    url.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      url.push_back(rest[i]);
    }
  }
  const std::string_view name = std::string_view(url).substr(url.rfind('/') + 1);
  for (std::string_view suffix : {"-bin.zip", "-all.zip"}) {
    if (!name.starts_with("gradle-") || !name.ends_with(suffix)) continue;
    const std::string_view version =
        name.substr(7, name.size() - 7 - std::string_view(suffix).size());
    const bool plain = !version.empty() && std::ranges::all_of(version, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             c == '.' || c == '-';
    });
    if (plain && version.front() >= '0' && version.front() <= '9') return std::string(version);
  }
  return "";
}

std::string readWrapperGradleVersion(const std::string& root) {
  // Every part of the path is the repository's own: a directory or file linked elsewhere, or
  // something other than a small regular file, is not read.
  std::string path = root;
  for (const char* part : {"gradle", "wrapper", "gradle-wrapper.properties"}) {
    path = JoinPath(path, part);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    const bool last = std::string_view(part) == "gradle-wrapper.properties";
    if (last ? !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxWrapperProperties
             : !S_ISDIR(st.st_mode)) {
      return "";
    }
  }
  auto text = ReadWholeFile(path, O_NOFOLLOW | O_NONBLOCK);
  if (!text || text->size() > kMaxWrapperProperties) return "";
  return wrapperGradleVersion(*text);
}

Status warmUpGradle(const std::string& root, const GradleOptions& options, Writer& out) {
  bool started = true;
  ConsoleSection section("Gradle warm-up: ./gradlew help");
  WarnOfExtraOptions(options);
  Status ran;
  {
    CommandsStopped stopped;
    ran = RunWrapper(warmUpArgs(options.extra_options), root, options, out, &started);
  }
  if (!ran && stopRequested()) {
    (void)out.Write(CancelledLine("./gradlew help (the warm-up)"));
  } else if (!ran) {
    // Named, so that its failure is not read as the first build file's; the build files' runs
    // follow and show their own.
    (void)out.Write(StrCat("gradle command failed: ", inertText(ran.error().message()),
                           " (in the warm-up run, ./gradlew help, before the build files)\n"));
    if (!started) NoteRepeatedHint(wrapperHint(root));
  }
  return ran;
}

Status runGradleDepGraph(const std::string& prefix, const std::string& build_file,
                         const std::string& root, const GradleOptions& options, Writer& out,
                         FailureCause* cause, std::string_view progress,
                         const std::string& report_file, BuildReport* reported,
                         const std::string& build_src_of, const std::string& gradle_version) {
  WarnOfExtraOptions(options);
  // Gradle's own parallel mode only when this is the single worker.
  const std::vector<std::string> args =
      depGraphArgs(build_file, initScriptPath(), prefix.empty(), options, report_file, build_src_of,
                   gradle_version);
  prefixWriter writer(out, prefix);
  Logger logger(&writer, /*with_date=*/false);
  RunFrame frame(logger, writer, progress,
                 StrCat("--- Processing: ", inertText(build_file), " ---"), prefix.empty());
  // The report is the run's own file: emptied first, so that nothing an earlier run left counts.
  Status ran;
  if (!report_file.empty()) {
    if (auto emptied = WriteWholeFile(report_file, "", O_NOFOLLOW); !emptied) {
      ran = Fail(emptied.error());
    }
  }
  // Only the child's output passes the watcher, never the messages logged around it.
  FailureCauseWriter watched(writer);
  bool started = false;
  if (ran) ran = frame.Run(args, root, options, watched, &started);
  if (started && !report_file.empty() && reported != nullptr) {
    if (auto text = ReadWholeFile(report_file, O_NOFOLLOW)) *reported = parseBuildReport(*text);
    // Gradle's output showed each cause whole (the init script prints it).
    HoldCut(reported->unresolved);
  }
  if (!ran && stopRequested()) {
    logger.Log(CancelledLine(StrCat("for ", inertText(build_file))));
  } else if (!ran) {
    const FailureCause seen = watched.Cause();
    if (cause) *cause = seen;
    logger.Log(StrCat("gradle command failed for ", inertText(build_file), ": ",
                      inertText(ran.error().message())));
    // Gradle 5 and later refuse a directory that lies below a build without being one of its
    // projects (a sample or fixture); older versions built it alone.
    for (const std::string& line : seen.lines) {
      if (line.find("is not part of the build defined by settings file") == std::string::npos) {
        continue;
      }
      logger.Log(StrCat("Likely cause: ", inertText(DirName(build_file)),
                        " is not a project of the Gradle build above it; give it a settings "
                        "file of its own, or include it in that build's settings, to have it "
                        "scanned\n"));
      break;
    }
  } else {
    logger.Log(StrCat("Successfully processed: ", inertText(build_file), "\n"));
  }
  frame.Close(static_cast<bool>(ran));
  return ran;
}

BuildRunOutcome runGradleBuild(const std::string& prefix, const BuildRun& run,
                               const std::string& root, const GradleOptions& options, Writer& out,
                               std::string_view progress) {
  BuildRunOutcome outcome;
  WarnOfExtraOptions(options);
  const std::vector<std::string> args = buildRunArgs(run, initScriptPath(), options);
  prefixWriter writer(out, prefix);
  Logger logger(&writer, /*with_date=*/false);
  RunFrame frame(logger, writer, progress,
                 StrCat("--- Processing build: ", inertText(run.build_root), " (", run.files.size(),
                        " build files) ---"),
                 prefix.empty());

  // Files of the run's own: a symbolic link planted under their names is refused. The report
  // is emptied last and read only when Gradle ran, so a report left by a killed earlier run
  // never counts.
  bool started = false;
  for (const auto& [file, dirs] : {std::pair{&run.skip_file, &run.skip_dirs},
                                   std::pair{&run.nested_file, &run.nested_builds}}) {
    if (outcome.ran && !dirs->empty()) outcome.ran = WriteDirList(*file, *dirs);
  }
  if (outcome.ran) {
    if (auto emptied = WriteWholeFile(run.report_file, "", O_NOFOLLOW); !emptied) {
      outcome.ran = Fail(emptied.error());
    }
  }
  FailureCauseWriter watched(writer);
  if (outcome.ran) outcome.ran = frame.Run(args, root, options, watched, &started);
  if (stopRequested()) {
    // What the build reported before it was stopped decides nothing: the run is cancelled.
    logger.Log(CancelledLine(StrCat("for build ", inertText(run.build_root))));
    frame.Close(false);
    if (outcome.ran) outcome.ran = Fail(stopText());
    return outcome;
  }
  if (!outcome.ran) {
    outcome.cause = watched.Cause();
    logger.Log(StrCat("gradle command failed for build ", inertText(run.build_root), ": ",
                      inertText(outcome.ran.error().message())));
  } else {
    logger.Log(StrCat("Successfully processed build: ", inertText(run.build_root), "\n"));
  }

  BuildReport report;
  if (started) {
    if (auto text = ReadWholeFile(run.report_file, O_NOFOLLOW)) report = parseBuildReport(*text);
  }
  outcome.unresolved = report.unresolved;
  HoldCut(outcome.unresolved);  // Gradle's output showed each cause whole
  for (const auto& [dir, project] : report.outcomes) {
    if (project.kind == ProjectOutcome::Kind::kGraphed) {
      outcome.documents.push_back(JoinPath(dir, kDocumentName));
    }
  }
  outcome.facts = std::move(report.facts);
  // Why a file whose project did not act failed: what Gradle said, else the run's error.
  std::string run_failure = "its project did not act";
  if (!outcome.cause.lines.empty()) {
    run_failure = outcome.cause.lines[0];
  } else if (!outcome.ran) {
    run_failure = outcome.ran.error().message();
  }
  std::vector<std::string> dirs;
  for (const std::string& file : run.files) dirs.push_back(CanonicalDir(DirName(file)));
  const std::string build_src_dir =
      run.build_src_of.empty() ? "" : CanonicalDir(JoinPath(run.build_src_of, "buildSrc"));
  std::vector<std::string> nested_dirs;
  for (const std::string& dir : run.nested_builds) nested_dirs.push_back(CanonicalDir(dir));
  outcome.files = decideBuildRunFiles(report, dirs, build_src_dir, run_failure, nested_dirs);
  const std::set<std::string> file_dirs(dirs.begin(), dirs.end());
  bool any_failed = false;
  for (size_t k = 0; k < run.files.size(); ++k) {
    const std::string& file = run.files[k];
    const FileDecision& decision = outcome.files[k];
    any_failed = any_failed || (decision.outcome != FileOutcome::kSucceeded &&
                                decision.outcome != FileOutcome::kSkipped);
    switch (decision.outcome) {
      case FileOutcome::kSucceeded:
        logger.Log(StrCat("Covered by the build run: ", inertText(file), "\n"));
        break;
      case FileOutcome::kSkipped: {
        const std::string nested = nestedBuildOf(dirs[k], nested_dirs);
        logger.Log(StrCat("Not part of the build at ",
                          inertText(nested.empty() ? run.build_root : nested), ": ",
                          inertText(file),
                          " (include it in the settings file, or give it a settings file of its "
                          "own)\n"));
        break;
      }
      case FileOutcome::kRunAlone:
        logger.Log(StrCat("Not graphed by the build run: ", inertText(file), " (",
                          inertText(decision.message), "); it runs on its own\n"));
        break;
      case FileOutcome::kFailed:
      case FileOutcome::kNotReached:
        logger.Log(StrCat("Failed in the build run: ", inertText(file), ": ",
                          inertText(decision.message), "\n"));
        break;
    }
  }
  // Logged whole above; held cut from here on.
  for (FileDecision& decision : outcome.files) decision.message = heldMessage(decision.message);
  // Directories the run does not own are left out by the init script: a project there has a
  // build file of another run's and never shows here.
  for (const std::string& dir : report.projects) {
    auto it = report.outcomes.find(dir);
    if (file_dirs.contains(dir) || it == report.outcomes.end()) continue;
    if (it->second.kind == ProjectOutcome::Kind::kGraphed) {
      ++outcome.without_build_file;
      logger.Log(StrCat("Graphed without a build file: ", inertText(dir), "\n"));
    } else if (it->second.kind == ProjectOutcome::Kind::kFailed) {
      any_failed = true;
      logger.Log(StrCat("Failed without a build file: ", inertText(dir), ": ",
                        inertText(it->second.message), "\n"));
      outcome.failed_without_build_file.emplace_back(dir, heldMessage(it->second.message));
    }
  }
  // Every project acted and wrote what it had to, yet the wrapper failed: the documents stand
  // and count, as in a run of one build file.
  if (!outcome.ran && started && !any_failed && !report.outcomes.empty()) {
    logger.Log(StrCat("Warning: ./gradlew failed with ", outcome.ran.error().message(),
                      " after every project of the build acted; their graphs count\n"));
  }
  frame.Close(static_cast<bool>(outcome.ran));
  return outcome;
}

}  // namespace kelo
