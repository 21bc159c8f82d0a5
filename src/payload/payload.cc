#include "payload/payload.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>

#include "base/dir_walk.h"
#include "base/inert_text.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/warn.h"
#include "payload/tar_gz_writer.h"
#include "record/dep_graph_summary.h"
#include "record/run_documents.h"
#include "record/run_outputs.h"
#include "record/run_state.h"
#include "record/scan_root.h"

namespace kelo {
namespace {

constexpr size_t kCopyChunk = 64 * 1024;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

void SetOwnerNames(archive_entry* entry, const struct stat& st) {
  char buf[4096];
  passwd pw;
  passwd* pw_result = nullptr;
  if (::getpwuid_r(st.st_uid, &pw, buf, sizeof(buf), &pw_result) == 0 && pw_result)
    archive_entry_copy_uname(entry, pw.pw_name);
  group gr;
  group* gr_result = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buf, sizeof(buf), &gr_result) == 0 && gr_result)
    archive_entry_copy_gname(entry, gr.gr_name);
}

// Adds every regular file below dir whose path matches re, in walk order, named relative to dir
// (and opened by that name when dir is the working directory). Each name added goes into
// *added_names; a name already in *taken_names is skipped with a warning.
Status AddDocuments(TarGzWriter& tar, const std::string& dir, bool work_dir, const std::regex& re,
                    int64_t& collected, std::set<std::string>* added_names,
                    const std::set<std::string>* taken_names) {
  Log("Looking for dependency graph files in " + dir);
  const size_t rel_start = dir == "/" ? 1 : dir.size() + 1;
  return walkTree(dir, [&](const WalkEntry& e, const Error* error) -> Result<WalkAction> {
    // What cannot be read holds no document of this run's: Gradle wrote each where it could.
    if (error != nullptr) {
      if (e.path == dir) return Fail(*error);
      logSkippedOnce(e.path, WalkErrorReason(e));
      return WalkAction::kSkipDir;
    }
    if (S_ISDIR(e.st.st_mode)) {
      // What earlier runs kept is no document of this one.
      return inOutputDir(e.path) ? WalkAction::kSkipDir : WalkAction::kContinue;
    }
    if (!std::regex_search(e.path, re)) return WalkAction::kContinue;
    const std::string rel = e.path.substr(rel_start);
    if (!S_ISREG(e.st.st_mode)) {
      Warn(StrCat("skipping ", rel, ": not a regular file"));
      return WalkAction::kContinue;
    }
    // A committed file, or one an earlier run left, is not this run's graph.
    if (!isRunDocument(e.path)) {
      Log(StrCat("Not this run's document, left as it is: ", InertText(work_dir ? rel : e.path)));
      return WalkAction::kContinue;
    }
    if (taken_names != nullptr && taken_names->contains(rel)) {
      Warn(StrCat("skipping ", e.path, ": the archive holds the scan root's ", rel));
      return WalkAction::kContinue;
    }
    ++collected;
    if (debugEnabled()) Log("Adding file to archive: " + rel);
    if (auto added = addFileToTar(tar, rel, work_dir ? rel : e.path, e.st); !added) {
      return Fail(added.error());
    }
    if (added_names != nullptr) added_names->insert(rel);
    return WalkAction::kContinue;
  });
}

}  // namespace

Status addFileToTar(TarGzWriter& tar, const std::string& entryName, const struct stat& st) {
  return addFileToTar(tar, entryName, entryName, st);
}

Status addFileToTar(TarGzWriter& tar, const std::string& entryName, const std::string& path,
                    const struct stat& st) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  if (!entry) return Fail("failed to create tar header: out of memory");
  archive_entry_copy_pathname(entry.get(), entryName.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), st.st_mode & 07777);
  archive_entry_set_size(entry.get(), st.st_size);
  // Whole seconds, rounded to the nearest; no access or change times.
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec + (st.st_mtim.tv_nsec >= 500000000), 0);
  archive_entry_set_uid(entry.get(), st.st_uid);
  archive_entry_set_gid(entry.get(), st.st_gid);
  SetOwnerNames(entry.get(), st);

  // The name was walked as a regular file; refuse anything swapped in since (a link, a FIFO).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return Fail(Error::Wrap(StrCat("failed to open file ", path), PathError("open", path, errno)));
  }
  FdCloser closer{fd};
  struct stat now;
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino) {
    return Fail(StrCat("failed to open file ", path, ": not the regular file that was found"));
  }

  if (auto written = tar.WriteHeader(entry.get()); !written) {
    return FailWrap("failed to write tar header", written.error());
  }
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = ::read(fd, buf.get(), std::min<off_t>(left, kCopyChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("failed to write file contents: read " + path + ": " + ErrnoText(errno));
    if (n == 0)
      return Fail("failed to write file contents: " + path + " shrank while it was archived");
    if (auto written = tar.WriteData(buf.get(), static_cast<size_t>(n)); !written) {
      return FailWrap("failed to write file contents", written.error());
    }
    left -= n;
  }
  return {};
}

Result<std::string> preparePayload(const std::string& archiveName, const std::string& pattern,
                                   const std::string& scan_root) {
  const int fd =
      ::open(archiveName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return Fail(
        Error::Wrap("failed to create payload file", PathError("open", archiveName, errno)));
  }
  FdCloser closer{fd};
  auto opened = TarGzWriter::Open(fd);
  if (!opened) return FailWrap("failed to create payload file", opened.error());
  TarGzWriter& tar = **opened;

  std::regex re;
  try {
    re = std::regex(pattern);
  } catch (const std::regex_error& e) {
    return Fail(StrCat("invalid regex pattern: ", e.what()));
  }

  const auto current = CurrentDir();
  if (!current) {
    Log("Error getting current directory: " + current.error().message());
    std::exit(1);
  }
  const std::string& cwd = *current;
  const ScanRootPlace place =
      scan_root.empty() ? ScanRootPlace::kInWorkDir : placeOfScanRoot(cwd, scan_root);

  int64_t collected = 0;
  std::set<std::string> names;  // of the scan root's documents, when it lies apart
  if (place != ScanRootPlace::kInWorkDir) {
    auto added = AddDocuments(tar, scan_root, false, re, collected,
                              place == ScanRootPlace::kApart ? &names : nullptr, nullptr);
    if (!added) return FailWrap("failed to add dependency graph files to archive", added.error());
  }
  if (place != ScanRootPlace::kAboveWorkDir) {
    auto added = AddDocuments(tar, cwd, true, re, collected, nullptr,
                              place == ScanRootPlace::kApart ? &names : nullptr);
    if (!added) return FailWrap("failed to add dependency graph files to archive", added.error());
  }
  if (debugEnabled()) Log(StrCat("Total dependency graph files added to archive: ", collected));
  depGraphSummary().Collected = collected;

  struct stat log_st;
  if (::stat(kLogFileName, &log_st) != 0) {
    return FailWrap(StrCat("failed to add ", kLogFileName, " to archive"),
                    PathError("stat", kLogFileName, errno));
  }
  if (!S_ISREG(log_st.st_mode)) {
    return Fail(StrCat("failed to add ", kLogFileName, " to archive: not a regular file"));
  }
  if (auto added = addFileToTar(tar, kLogFileName, log_st); !added) {
    return FailWrap(StrCat("failed to add ", kLogFileName), added.error());
  }
  if (auto closed = tar.Close(); !closed) {
    return FailWrap("failed to finish archive", closed.error());
  }
  return archiveName;
}

}  // namespace kelo
