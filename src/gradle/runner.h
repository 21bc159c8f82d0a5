#pragma once
// Runs the repository's Gradle wrapper "./gradlew": a warm-up, and one run per build file with
// the init script's task. The child's output (standard output and standard error on one pipe)
// goes into the given writer, which several runs may share at once.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "config/gradle_options.h"
#include "gradle/build_report.h"
#include "gradle/failure_cause.h"

namespace kelo {

// Puts prefix in front of every line and hands each line, prefix included, to w in one write, so
// runs sharing w never mix their lines; a partial line waits for its end, Flush or kMaxHeldLine
// bytes. Write counts the caller's bytes only. An empty prefix passes bytes straight through:
// one run has nothing to keep apart. Thread-safe.
class prefixWriter : public Writer {
 public:
  static constexpr size_t kMaxHeldLine = 64 * 1024;

  prefixWriter(Writer& w, std::string prefix) : w_(w), prefix_(std::move(prefix)) {}
  WriteResult Write(std::string_view p) override;
  // Writes a held partial line (behind the prefix, with no line end added); the line stays open.
  Status Flush();

 private:
  // Writes the held bytes (behind the prefix when the line starts here) and piece in one write;
  // returns the count of piece's bytes written.
  WriteResult WriteLine(std::string_view piece);

  Writer& w_;
  const std::string prefix_;
  bool line_start_ = true;  // the prefix is due before the next byte
  std::string held_;        // the line under way, its prefix included
  std::mutex mu_;
};

// The environment Gradle gets: env (GradleOptions::environment, the job's with what the
// repository's .env may set for Gradle), less the gateway token KELO_API_KEY, and with
// LC_ALL=C.UTF-8 when its locale does not read file names as UTF-8 (Gradle's JVM would not see a
// directory whose name is not ASCII).
std::vector<std::string> gradleChildEnvironment(const std::vector<std::string>& env);

// The setting of env that decides how file names are read ("LANG=\"POSIX\"", or "no locale
// setting") when it is not an installed UTF-8 locale; "" when it is.
std::string nonUtf8Locale(const std::vector<std::string>& env);

// Every run below warns of options.extra_options_error when it is set, and passes
// options.extra_options to Gradle.

// Runs "./gradlew help --no-daemon <extra options>" in root, output straight into out. On
// failure writes "gradle command failed: <error>", naming the warm-up run, and the wrapper's hint
// when it did not start, to out and returns the error.
Status warmUpGradle(const std::string& root, const GradleOptions& options, Writer& out);

// Runs the dependency-graph task for build_file in root, every line of its output and of its
// messages behind prefix. Returns the child's failure (start failure or exit status); on
// failure *cause, when given, receives what the child's own output said went wrong. progress
// ("[k/N] ") opens the run's first line and its last, which gives the run's time. With a
// report_file (an absolute path, registered as a run file by the caller), the init script
// reports there what did not resolve and the facts of the graph, and *reported receives them; a
// report file that cannot be emptied first (a symbolic link in its place) fails the run before
// Gradle starts.
// build_src_of, when given, is the build whose buildSrc build_file belongs to: Gradle's buildSrc
// defaults apply, and the build above it is neither configured nor its buildSrc compiled first.
// gradle_version: the wrapper's (readWrapperGradleVersion), or empty.
Status runGradleDepGraph(const std::string& prefix, const std::string& build_file,
                         const std::string& root, const GradleOptions& options, Writer& out,
                         FailureCause* cause = nullptr, std::string_view progress = {},
                         const std::string& report_file = {}, BuildReport* reported = nullptr,
                         const std::string& build_src_of = {},
                         const std::string& gradle_version = {});

// Hints that runs would each have repeated (the wrapper's), one line each with the number of
// runs it applies to; taken once, after the runs.
std::vector<std::string> takeRepeatedHints();

// What to do when ./gradlew in root could not start: it is missing, or not executable. Empty when
// it is neither.
std::string wrapperHint(const std::string& root);

// One run of a whole build: every project of the build writes its own document, but for those in
// skip_dirs (directories the run does not own), those the exclude patterns leave out and those
// outside scan_root, and the init script reports each project and its outcome in report_file.
struct BuildRun {
  std::string build_root;
  std::vector<std::string> files;      // in discovery order
  std::vector<std::string> skip_dirs;  // written to skip_file (each entry ending in NUL) if any
  std::string report_file;             // absolute paths, registered as run files by the caller
  std::string skip_file;
  std::string scan_root = {};       // canonical; empty: no project is outside
  std::string build_src_of = {};    // build_root when files holds its buildSrc's; else empty
  std::string gradle_version = {};  // the wrapper's (readWrapperGradleVersion), or empty
  // The roots of the nested builds whose files the run holds too, written to nested_file (each
  // entry ending in NUL) if any.
  std::vector<std::string> nested_builds = {};
  std::string nested_file = {};
};
enum class FileOutcome {
  kSucceeded,
  kFailed,      // its project's task failed
  kNotReached,  // the build failed before its project acted
  kSkipped,     // no project of the build lies in its directory
  kRunAlone,    // a file of buildSrc or of a nested build that the run left without an outcome:
                // it runs on its own
};
struct FileDecision {
  FileOutcome outcome = FileOutcome::kSucceeded;
  std::string message;  // why it failed, was not reached or runs alone
  bool operator==(const FileDecision&) const = default;
};
void PrintTo(const FileDecision& decision, std::ostream* os);

// Decides each file of a build run from the init script's report alone: its project's own
// outcome, whatever the wrapper's exit status; failed with run_failure when the build failed
// before its project acted, or when Gradle could not read its directory's name; skipped when the
// build's projects are known and none lies in its directory. A file in build_src_dir (canonical;
// empty: none) without an outcome runs alone instead, and so does one of a nested build (below
// one of nested_dirs, canonical) that the run did not graph in its start: the report says why,
// or the nested build never listed its projects; one of a nested build that failed to configure
// fails with that build's own cause. dirs: each file's directory, canonical.
std::vector<FileDecision> decideBuildRunFiles(const BuildReport& report,
                                              const std::vector<std::string>& dirs,
                                              const std::string& build_src_dir,
                                              const std::string& run_failure,
                                              const std::vector<std::string>& nested_dirs = {});

struct BuildRunOutcome {
  Status ran;                       // the child's failure, or why it could not start
  std::vector<FileDecision> files;  // per file
  FailureCause cause;               // what the run's output said went wrong
  int64_t without_build_file = 0;   // projects graphed that have no build file
  // Projects without a build file whose task failed: directory and message.
  std::vector<std::pair<std::string, std::string>> failed_without_build_file;
  std::vector<Finding> unresolved;     // of the projects that acted, in report order
  GraphFacts facts;                    // of the projects that acted
  std::vector<std::string> documents;  // the graph documents the report says it wrote
};

// Runs the task once for the whole build, its output behind prefix, and decides every file
// (decideBuildRunFiles, with the run's cause). Logs one line per file and per project without a
// build file that was graphed or failed. A run that a termination signal stopped decides no file.
BuildRunOutcome runGradleBuild(const std::string& prefix, const BuildRun& run,
                               const std::string& root, const GradleOptions& options, Writer& out,
                               std::string_view progress = {});

// The Gradle version of the wrapper's distribution, from the text of gradle-wrapper.properties:
// the file name of its distributionUrl ("8.5" of ".../gradle-8.5-bin.zip", "8.0-rc-1" of
// "gradle-8.0-rc-1-all.zip"); empty when it names none.
std::string wrapperGradleVersion(std::string_view properties);

// The wrapper's Gradle version in root (gradle/wrapper/gradle-wrapper.properties, repository text:
// read only as a regular file of at most 64 KiB, through no symbolic link); empty when it cannot
// be read or names none. It decides only which harmless properties a run passes.
std::string readWrapperGradleVersion(const std::string& root);

// The properties that switch the configuration cache and isolated projects off, under the names
// the given Gradle version reads (configuration cache: org.gradle.unsafe.configuration-cache 6.6
// to 8.0, org.gradle.configuration-cache from 8.1; isolated projects: org.gradle.unsafe.
// isolated-projects 7.x to 9.6, org.gradle.isolated-projects from 9.7). A version that is empty
// or does not start with a number gets all four.
std::vector<std::string> gradleFeatureOffProperties(std::string_view gradle_version);

// The init script's configuration filters (include and exclude patterns) as properties of ours,
// none for a pattern that is empty; and the request for the artifacts' files when the SBOM
// hashes them.
std::vector<std::string> configurationFilterArgs(const GradleOptions& options);

// The argument lists, "./gradlew" first. Configuration filters precede the extra options. The
// init script is named by its absolute path (initScriptPath), as Gradle runs in the scan root.
std::vector<std::string> warmUpArgs(const std::vector<std::string>& extra);
// report_file, when given, is passed as -Dkelo.report, build_src_of as -Dkelo.buildSrcOf. Gradle's
// parallel mode is left to the build when parallel, and switched off otherwise. gradle_version
// (the wrapper's, or empty) chooses the names of gradleFeatureOffProperties.
std::vector<std::string> depGraphArgs(const std::string& build_file, bool parallel,
                                      const GradleOptions& options,
                                      const std::string& report_file = {},
                                      const std::string& build_src_of = {},
                                      const std::string& gradle_version = {});
// A build run always has Gradle's parallel mode off, and passes the exclude setting as given.
std::vector<std::string> buildRunArgs(const BuildRun& run, const GradleOptions& options);

}  // namespace kelo
