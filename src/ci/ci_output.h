#pragma once
// Output meant for the CI platform's own screen: folded sections, annotations on the job's page,
// warnings, and GitHub's step summary. The platform is read once, from the job's environment
// (never from the repository's .env). Markers go to the console only, never into the uploaded
// log, and every text they carry is escaped for that platform's command syntax, so no name from
// the repository can end a marker or start a command of its own. Other platforms get plain text.
// Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace kelo {

enum class CiConsole { kPlain, kGitHub, kGitLab, kAzure };

// The platform the detector's rule (platformFromVariables) finds in the job's environment:
// GitLab, GitHub or Azure, each with its own markers; any other platform, or none, is plain.
CiConsole ciConsoleFromJobEnvironment();
// The same, decided on first use and kept for the process.
CiConsole ciConsole();
// Decides again on next use (tests only).
void resetCiConsoleForTest();

// Repository text (a directory's name, Gradle's failure message, a .env value) as a plain line
// may quote it, inert for every CI's command parser: CR, LF, ESC and every other control byte
// but tab as a visible escape ("\n", "\r", "\x1b"), and "##[" and "##vso[" (read anywhere in
// a line by GitHub and Azure) broken up as "#\#[" and "#\#vso[", and a leading "::" as ":\:".
// The same on every platform: a log is read on more than the one it was written on.
std::string inertText(std::string_view s);
// "##[" and "##vso[" broken up as inertText does; nothing else changed. The combined log writer
// applies it to every plain line, the agent's and Gradle's: neither is meant as a command.
std::string breakCommandMarkers(std::string_view s);

// Escapes, one per place a text lands in a platform command; each also breaks up command
// markers as breakCommandMarkers does.
std::string gitHubData(std::string_view s);      // % CR LF as %25 %0D %0A
std::string gitHubProperty(std::string_view s);  // and : , as %3A %2C
std::string azureData(std::string_view s);       // % CR LF as %AZP25 %0D %0A
std::string azureProperty(std::string_view s);   // and ; ] as %3B %5D
// A GitLab section header: one line, no control byte (each shown as a blank).
std::string gitLabHeader(std::string_view s);

// The console's text that opens and closes a folded section; "" where nothing folds. id is
// ours ([A-Za-z0-9_.-], with a random part per run so that no output can name it in advance);
// title is any text. A GitLab section is named by id and starts collapsed; start_seconds is its
// Unix time.
std::string sectionStartText(CiConsole console, std::string_view id, std::string_view title,
                             int64_t start_seconds);
std::string sectionEndText(CiConsole console, std::string_view id, int64_t end_seconds);

// An error on the job's page at file (below the repository) and line (none when 0), with a title
// when one is given (Azure has none: it leads the message there); "" where the platform has none
// (GitLab, plain).
std::string errorAnnotationText(CiConsole console, std::string_view file, int64_t line,
                                std::string_view message, std::string_view title = {});
std::string warningAnnotationText(CiConsole console, std::string_view message);

// Where console-only text goes: standard output unless set (the run sets the combined log
// writer's console side, so that markers keep their place among the log's lines).
void setConsoleWriter(Writer* console);
// Writes text to the console, nothing when it is empty.
void writeConsole(std::string_view text);
// Where text for the uploaded log alone goes (the combined log writer's file side); none unless
// set.
void setLogFileWriter(Writer* log_file);

// For a forced exit, when the tasks that opened them will not come back: writes to fd with
// write(2), taking no lock, the text that resumes stopped commands and ends each open section
// (innermost first; kept current as they open and close), then step_error (the step's error
// annotation text, "" for none) unless annotateStepFailure has shown one.
void closeConsoleForExit(int fd, std::string_view step_error);

// A folded section on the console, from construction to End (or destruction); nothing on
// platforms that do not fold. Titles need no escaping by the caller.
class ConsoleSection {
 public:
  explicit ConsoleSection(std::string_view title);
  ~ConsoleSection() { End(); }
  ConsoleSection(const ConsoleSection&) = delete;
  ConsoleSection& operator=(const ConsoleSection&) = delete;
  void End();

 private:
  std::string id_;
  bool open_ = false;
};

// On GitHub, the console's text that stops every workflow command until the line "::<token>::"
// (token: random, per scope), and that line; "" elsewhere.
std::string stopCommandsText(CiConsole console, std::string_view token);
std::string resumeCommandsText(CiConsole console, std::string_view token);

// While one is alive, the platform reads no commands on the console (GitHub only): a Gradle
// build's output runs inside one, so that it can neither close the agent's sections nor write
// annotations. Scopes may overlap (parallel runs): the first opens, the last closes.
class CommandsStopped {
 public:
  CommandsStopped();
  ~CommandsStopped();
  CommandsStopped(const CommandsStopped&) = delete;
  CommandsStopped& operator=(const CommandsStopped&) = delete;
};

// The hook of Warn. On GitHub and Azure the platform's warning command, which the platform shows
// as a warning line, is the warning's one line on the console, and line ("Warning: ...") goes to
// the log file only (setLogFileWriter); elsewhere returns false having written nothing.
bool annotateWarning(std::string_view message, std::string_view line);
// At most this many error annotations a run: GitHub shows ten a step.
inline constexpr int64_t kMaxErrorAnnotations = 10;
// Puts an error on the job's page (GitHub, Azure); the caller logs the text itself. One per
// distinct file, line and message, and kMaxErrorAnnotations a run: the rest are counted.
void annotateError(std::string_view file, int64_t line, std::string_view message);
// Logs one line saying how many error annotations were left off since the last call, if any.
void logErrorAnnotationsLeftOff();
// Puts the failed step's own error on the job's page (GitHub, Azure), titled: once a run, beside
// the per-file errors and outside their count.
void annotateStepFailure(std::string_view title, std::string_view message);
// Forgets the annotations of the run, the step's included (tests only).
void resetErrorAnnotationsForTest();

// Appends markdown to the file GITHUB_STEP_SUMMARY names in the job's environment, on GitHub
// Actions only; nothing elsewhere. Fails naming the file.
Status appendStepSummary(std::string_view markdown);
// Whether appendStepSummary writes anywhere.
bool stepSummaryWanted();

}  // namespace kelo
