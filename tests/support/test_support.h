#pragma once
// Helpers shared by the tests: temp directories, environment and working-directory scopes.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo::testing {

// A fresh directory under TMPDIR, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes content to rel (creating parent directories) and returns the full path.
  std::string WriteFile(const std::string& rel, const std::string& content) const;
  std::string MakeDir(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets and unsets variables for the scope and restores their earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv& Set(const std::string& name, const std::string& value);
  ScopedEnv& Unset(const std::string& name);
  // Unsets every variable whose name starts with prefix ("KELO_"), so that no setting of the
  // machine running the tests reaches the code under test or the children it starts.
  ScopedEnv& UnsetPrefixed(const std::string& prefix);

 private:
  void Remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the working directory for the scope, and forgets the .env parse and the settings
// warnings of the directory left.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};

std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);

// The version the agent reports ("v" and the project's version in CMakeLists.txt).
std::string AgentVersion();

// Any run of 5 bytes of secret found in text, or "" when there is none: masking must leave no
// recognisable piece of a secret, not only the secret whole.
std::string SecretRunIn(const std::string& text, const std::string& secret);

// Makes a chain of directories below dir whose full paths grow past PATH_MAX (built with
// mkdirat, as no single path may name its bottom), with an empty file named leaf at the bottom.
// Returns the name of the chain's first directory. RemoveTree removes such a tree too.
std::string MakeDeepChain(const std::string& dir, const std::string& leaf);
void RemoveTree(const std::string& path);

}  // namespace kelo::testing

#include <functional>

#include "support/capture_writer.h"

namespace kelo::testing {

// Runs fn in a forked child that, when the tests run as root, first drops to the "nobody" user
// so that permission bits apply to it. Returns fn's result (an exit status), or -1 when the
// child did not exit normally. Give the child a directory it may write (chmod 0777).
int RunUnprivileged(const std::function<int()>& fn);

}  // namespace kelo::testing

namespace kelo::testing {

// A TCP socket of the given extra type flags (SOCK_NONBLOCK, say) listening on 127.0.0.1 at a
// port the kernel picks, with a queue of backlog; fd is -1 (and the test failed) when it cannot.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener ListenOnLoopback(int backlog = 16, int type_flags = 0);

struct ArchiveEntry {
  std::string name;
  std::string content;
  int64_t mtime = 0;
};
// The entries of a gzip-compressed tar archive, read back with libarchive.
std::vector<ArchiveEntry> ReadTarGz(const std::string& path);

// Files a run writes (its log, archive, init script, graph documents, the Gradle runs' reports
// and project lists) still below root.
std::vector<std::string> RunFilesLeft(const std::string& root);

}  // namespace kelo::testing
