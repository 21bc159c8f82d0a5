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
#include "gradle/plan.h"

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

}  // namespace kelo
