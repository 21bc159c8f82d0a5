#pragma once
// A repository root with the fake "./gradlew" of tests/fixtures/fake-gradle, and the calls it
// recorded.

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelo::testing {

struct FakeGradleCall {
  std::vector<std::string> args;  // without "./gradlew"
  std::string cwd;
  std::vector<std::string> env;  // "NAME=VALUE" lines
  long long start_ns = 0;
  long long end_ns = 0;
  int pid = 0;  // the wrapper's process id (and process group, as the agent starts it)
  bool init_found = false;  // -I named a script that exists, seen from the call's directory
};

class FakeGradleRepo {
 public:
  // Copies the fake wrapper into a fresh root and points FAKE_GRADLE_LOG at a log directory
  // beside it for the scope.
  FakeGradleRepo();
  const std::string& root() const { return root_; }
  // Adds a build file (empty) at rel below root and returns its full path.
  std::string AddBuildFile(const std::string& rel) const;
  void FailIn(const std::string& dir_rel) const;
  void SleepIn(const std::string& dir_rel, const std::string& seconds) const;
  void FailWarmUp() const;
  // Any other file below root (a settings file, a marker such as fake-not-a-project).
  std::string AddFile(const std::string& rel, const std::string& content = "") const;
  // Every recorded call, ordered by start time.
  std::vector<FakeGradleCall> Calls() const;

 private:
  TempDir tmp_;
  ScopedEnv env_;
  std::string root_;
  std::string log_;
};

}  // namespace kelo::testing
