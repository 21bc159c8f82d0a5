#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "build_config.h"
#include "config/env.h"
#include "config/settings.h"

namespace kelo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelo-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore access to anything a test locked, so the tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& rel, const std::string& content) const {
  const std::string full = Join(rel);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full;
}

std::string TempDir::MakeDir(const std::string& rel) const {
  const std::string full = Join(rel);
  std::filesystem::create_directories(full);
  return full;
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::Remember(const std::string& name) {
  if (saved_.contains(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

ScopedEnv& ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

ScopedEnv& ScopedEnv::UnsetPrefixed(const std::string& prefix) {
  for (const std::string& entry : environSnapshot()) {
    if (entry.starts_with(prefix)) Unset(entry.substr(0, entry.find('=')));
  }
  return *this;
}

// A run parses its working directory's .env once; each directory a test enters is a run of its
// own.
ScopedChdir::ScopedChdir(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  forgetDotenvForTest();
  forgetSettingWarningsForTest();
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  forgetDotenvForTest();
  forgetSettingWarningsForTest();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string AgentVersion() { return kBuildVersion; }

std::string SecretRunIn(const std::string& text, const std::string& secret) {
  for (size_t i = 0; i + 5 <= secret.size(); ++i) {
    if (text.find(secret.substr(i, 5)) != std::string::npos) return secret.substr(i, 5);
  }
  return "";
}

}  // namespace kelo::testing

#include <grp.h>
#include <sys/wait.h>

namespace kelo::testing {

std::string MakeDeepChain(const std::string& dir, const std::string& leaf) {
  const std::string name(200, 'd');
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t depth = 0; fd >= 0 && depth * (name.size() + 1) < 2 * PATH_MAX; ++depth) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make a deep chain below " + dir);
  const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file >= 0) ::close(file);
  ::close(fd);
  return name;
}

void RemoveTree(const std::string& path) {
  // GNU rm walks by descriptors, so no path length stops it.
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

int RunUnprivileged(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const gid_t nobody_gid = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid) != 0 || ::setuid(65534) != 0)
        ::_exit(125);
    }
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelo::testing

#include <archive.h>
#include <archive_entry.h>

namespace kelo::testing {

std::vector<ArchiveEntry> ReadTarGz(const std::string& path) {
  std::vector<ArchiveEntry> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      ArchiveEntry entry{archive_entry_pathname(e), "", archive_entry_mtime(e)};
      char buf[4096];
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof(buf))) > 0) entry.content.append(buf, n);
      out.push_back(std::move(entry));
    }
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> RunFilesLeft(const std::string& root) {
  std::vector<std::string> left;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // A directory or a symbolic link of that name is the repository's own: the run never
    // writes through a link, nor removes one.
    if (it->is_symlink() || it->is_directory()) continue;
    const std::string name = it->path().filename().string();
    if (name == "kelo-ci-sbom.log" || name == "payload.tar.gz" || name == "keloinit.gradle" ||
        name.ends_with("kelo-dep-graph.json") || name.starts_with("kelo-gradle-build-") ||
        name.starts_with("kelo-gradle-file-")) {
      left.push_back(std::filesystem::relative(it->path(), root).string());
    }
  }
  return left;
}

}  // namespace kelo::testing

namespace kelo::testing {

LoopbackListener ListenOnLoopback(int backlog, int type_flags) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(l.fd, backlog) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    if (l.fd >= 0) ::close(l.fd);
    return {};
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

}  // namespace kelo::testing
