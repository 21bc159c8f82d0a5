#include "gradle/runner.h"

#include <algorithm>

#include "base/dir_walk.h"
#include "base/logger.h"
#include "base/shell_words.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "config/env.h"
#include "gradle/init_script.h"

namespace kelo {
namespace {

constexpr char kGradleWrapper[] = "./gradlew";

// The directory part of a build-file path: Gradle is pointed at the directory, where it finds
// build.gradle or build.gradle.kts itself.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(std::string_view(path).substr(0, slash));
}

// Starts the wrapper in root and copies its output into out until it ends. The child's own
// failure comes first; a write error of out only counts when the child succeeded.
Status RunWrapper(const std::vector<std::string>& args, const std::string& root, Writer& out) {
  SpawnOptions options;
  options.argv = args;
  options.cwd = root;
  options.env = gradleChildEnvironment();
  auto child = Subprocess::Start(options);
  if (!child) return Fail(child.error());
  Status copied = child->CopyOutput(out);
  Status waited = child->Wait();
  if (!waited) return waited;
  return copied;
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

std::vector<std::string> depGraphArgs(const std::string& build_file, const std::string& root,
                                      bool parallel, const std::vector<std::string>& extra) {
  // The configuration cache would reject a task that reads its project while it runs.
  std::vector<std::string> args = {
      kGradleWrapper,
      "keloGradleDepGraph",
      "--no-daemon",
      "-I",
      JoinPath(root, kInitScriptName),
      "--project-dir",
      DirOf(build_file),
      "-Dorg.gradle.console=plain",
      "-Dorg.gradle.vfs.watch=false",
      "-Dorg.gradle.configuration-cache=false",
      parallel ? "-Dorg.gradle.parallel=true" : "-Dorg.gradle.parallel=false"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Status warmUpGradle(const std::string& root, Writer& out) {
  Status ran = RunWrapper(warmUpArgs(gradleExtraOptions()), root, out);
  if (!ran) (void)out.Write(StrCat("gradle command failed: ", ran.error().message()));
  return ran;
}

Status runGradleDepGraph(const std::string& prefix, const std::string& build_file,
                         const std::string& root, Writer& out) {
  // Gradle's own parallel mode only when this is the single worker.
  const std::vector<std::string> args =
      depGraphArgs(build_file, root, prefix.empty(), gradleExtraOptions());
  prefixWriter writer(out, prefix);
  Logger logger(&writer, /*with_date=*/false);
  logger.Log(StrCat("\n--- Processing: ", build_file, " ---\n"));
  logger.Log(StrCat("Command: ", Join(args, " "), "\n"));
  logger.Log(StrCat("Working directory: ", root, "\n"));
  Status ran = RunWrapper(args, root, writer);
  if (!ran) {
    logger.Log(StrCat("gradle command failed for ", build_file, ": ", ran.error().message()));
  } else {
    logger.Log(StrCat("Successfully processed: ", build_file, "\n"));
  }
  (void)writer.Flush();  // nothing of this run may stay held
  return ran;
}

}  // namespace kelo
