#include "support/fake_gradle.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kelo::testing {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

FakeGradleRepo::FakeGradleRepo() {
  root_ = tmp_.MakeDir("repo");
  log_ = tmp_.MakeDir("gradle-calls");
  std::filesystem::copy_file(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/fake-gradle/gradlew",
                             root_ + "/gradlew");
  env_.Set("FAKE_GRADLE_LOG", log_);
}

std::string FakeGradleRepo::AddBuildFile(const std::string& rel) const {
  return tmp_.WriteFile("repo/" + rel, "");
}

void FakeGradleRepo::FailIn(const std::string& dir_rel) const {
  tmp_.WriteFile("repo/" + dir_rel + "/fake-fail", "");
}

void FakeGradleRepo::SleepIn(const std::string& dir_rel, const std::string& seconds) const {
  tmp_.WriteFile("repo/" + dir_rel + "/fake-sleep", seconds);
}

std::string FakeGradleRepo::AddFile(const std::string& rel, const std::string& content) const {
  return tmp_.WriteFile("repo/" + rel, content);
}

void FakeGradleRepo::FailWarmUp() const { tmp_.WriteFile("gradle-calls/fail-warmup", ""); }

std::vector<FakeGradleCall> FakeGradleRepo::Calls() const {
  std::vector<FakeGradleCall> calls;
  for (const auto& entry : std::filesystem::directory_iterator(log_)) {
    if (!entry.is_directory()) continue;
    const std::string dir = entry.path().string();
    FakeGradleCall call;
    call.args = Lines(ReadFile(dir + "/args"));
    const std::vector<std::string> cwd = Lines(ReadFile(dir + "/cwd"));
    call.cwd = cwd.empty() ? "" : cwd[0];
    call.env = Lines(ReadFile(dir + "/env"));
    call.start_ns = std::stoll("0" + ReadFile(dir + "/start"));
    call.end_ns = std::stoll("0" + ReadFile(dir + "/end"));
    call.pid = std::stoi(entry.path().filename().string().substr(5));
    call.init_found = std::filesystem::exists(dir + "/init-found");
    calls.push_back(std::move(call));
  }
  std::sort(calls.begin(), calls.end(), [](const FakeGradleCall& a, const FakeGradleCall& b) {
    return a.start_ns < b.start_ns;
  });
  return calls;
}

}  // namespace kelo::testing
