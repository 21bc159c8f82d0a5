#include "gradle/generate.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <thread>

#include "record/stage.h"
#include "base/cpus.h"
#include "base/logger.h"
#include "base/strings.h"
#include "config/env.h"
#include "record/dep_graph_summary.h"
#include "gradle/discovery.h"
#include "gradle/runner.h"
#include "gradle/worker_thread.h"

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

int64_t processBuildFiles(const std::vector<std::string>& files, const std::string& root,
                          Writer& out, int64_t workers) {
  std::atomic<int32_t> successes = 0;
  (void)warmUpGradle(root, out);

  // A pool of as many tasks as may run Gradle at once takes the files in discovery order: a
  // repository with thousands of build files costs no more threads than the worker count.
  const auto pool_size = static_cast<size_t>(
      std::clamp<int64_t>(workers, 1, static_cast<int64_t>(files.size())));
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(pool_size);
    for (size_t t = 0; t < pool_size; ++t) {
      pool.push_back(startWorkerThread([&] {
        for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
          const std::string& file = files[i];
          (void)runStage(ReplaceAll(StrCat("dep-graph-gen:", file), ".", "_"), [&]() -> Status {
            // The number is the file's discovery index, not a pool slot.
            const std::string prefix = workers == 1 ? "" : StrCat("[thread-", i, "] ");
            Status ran = runGradleDepGraph(prefix, file, root, out);
            if (ran) successes.fetch_add(1);
            return ran;
          });
        }
      }));
    }
  }  // Every task has ended here.
  return successes.load();
}

Status generateDependencyGraphs(Writer& out) {
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      return Fail(StrCat("failed to get current directory: ", ErrnoText(errno)));
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));

  std::string root = getEnvWithDotenv("BITBUCKET_CLONE_DIR");
  if (root.empty()) root = cwd;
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
  const int64_t successful = processBuildFiles(*files, root, out, workers);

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
  return {};
}

}  // namespace kelo
