/*
 * Turns the archive of a finished run into the outputs the job asked for: a kept copy of the
 * archive, a CycloneDX SBOM in one or two places, and Markdown for the step summary. The output
 * directory is created, resolved and registered first, since the later writing step opens files in
 * it without creating it. That step reads the archive's entries into memory, joins them with the
 * findings and graph facts recorded during the run, and builds one SBOM that the written files,
 * the log lines and the summary tables share. A failure to read, build or write ends the step,
 * while missing hashes or unreadable graphs only warn.
 */
#include "sbom/outputs.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/dir_walk.h"
#include "base/file_io.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/warn.h"
#include "base/writer.h"
#include "build_config.h"
#include "ci/ci_output.h"
#include "ci/detector.h"
#include "ci/markdown.h"
#include "ci/repository_root.h"
#include "config/env.h"
#include "record/run_state.h"
#include "record/scan_root.h"

namespace kelo {
namespace {

// Creates the directory path (absolute, clean) with its missing parents. Inside the working
// directory no part may be a symbolic link: a committed link would point the run's writes
// anywhere.
Status MakeDirs(const std::string& path, const std::string& cwd) {
  // Walks the path one prefix at a time, from the top down: "/w/out/a" is handled as "/w",
  // "/w/out", "/w/out/a". The search starts at 1 to skip the root slash, and npos marks the last
  // prefix, because substr then takes the whole string.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string at = path.substr(0, end);
    // The working directory itself does not count as inside, so a link at or above it is accepted.
    // Only the parts below it are held to the rule against links.
    const bool inside = IsAtOrBelow(at, cwd) && at != cwd;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and hide it from the check below.
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) && inside) {
        return Fail(StrCat(at, " is a symbolic link inside the repository"));
      }
      if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return Fail(StrCat(at, " is not a directory"));
      }
      if (end == std::string::npos) return {};
      continue;
    }
    if (errno != ENOENT) return Fail(PathError("lstat", at, errno));
    // EEXIST is accepted because another process may create the same directory between the lstat
    // and this call.
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
      return Fail(PathError("mkdir", at, errno));
    }
    if (end == std::string::npos) return {};
  }
}

// Replaces the content of `to` with that of `from`. O_NOFOLLOW makes either open fail when the
// last part of its path is a symbolic link; it does not cover the parent directories. The mode
// 0644, reduced by the umask, applies only when the file is new.
Status CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Fail(PathError("open", from, errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    // Saved before close, which may overwrite errno and so report the wrong cause.
    const int err = errno;
    ::close(in);
    return Fail(PathError("open", to, err));
  }
  Status status;
  char buf[64 * 1024];
  while (status) {
    const ssize_t n = ::read(in, buf, sizeof(buf));
    // A signal can interrupt a read before any data arrives; that read is simply repeated. Below,
    // n is 0 at the end of the file and negative on an error, and both leave the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = Fail(PathError("read", from, errno));
    if (n <= 0) break;
    if (WriteResult w = WriteAllToFd(out, std::string_view(buf, static_cast<size_t>(n))); w.error) {
      status = Fail(StrCat("write ", to, ": ", w.error->message()));
    }
  }
  ::close(in);
  // A delayed write error may surface only at close, so its result counts too, but it must not
  // replace an earlier failure, which is the real cause.
  if (::close(out) != 0 && status) status = Fail(PathError("close", to, errno));
  return status;
}

}  // namespace

// A setting that is blank after trimming means no output directory, which is a success with an
// empty optional, except in a dry run, which falls back to kDefaultOutputDir.
Result<std::optional<std::string>> prepareOutputDir(std::string_view output_dir, bool dry_run) {
  auto cwd = CurrentDir();
  if (!cwd) return Fail(StrCat("cannot read the working directory: ", cwd.error().message()));
  std::string setting(TrimSpace(output_dir));
  if (setting.empty()) {
    if (!dry_run) return std::optional<std::string>();
    setting = kDefaultOutputDir;
  }
  const std::string path = CleanPath(setting.starts_with('/') ? setting : JoinPath(*cwd, setting));
  // Refuses the working directory and its ancestors. In /w/repo, both "." and ".." are refused,
  // while "out" becomes /w/repo/out and passes.
  if (IsAtOrBelow(*cwd, path)) {
    return Fail(StrCat("KELO_OUTPUT_DIR=", Quote(setting),
                       " holds the working directory; name a directory of its own, such as ",
                       kDefaultOutputDir));
  }
  if (auto made = MakeDirs(path, *cwd); !made) {
    return Fail(StrCat("cannot create the output directory KELO_OUTPUT_DIR=", Quote(setting), ": ",
                       made.error().message()));
  }
  // Resolved only after MakeDirs, when the directory exists. The same resolved path is registered
  // and returned, so both name the directory alike even when a link lies above the working
  // directory.
  auto real = Canonical(path);
  if (!real) return Fail(real.error());
  registerOutputDir(*real);
  return std::optional<std::string>(*real);
}

// Loads each entry except the log fully into memory, in archive order. The owning pointer frees
// the reader on every return, so error text must be taken from it before returning.
Result<std::vector<SbomGraphDocument>> readArchiveDocuments(const std::string& archive,
                                                            const std::string& strip_prefix) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                  archive_read_free);
  if (!a) return Fail("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Fail(StrCat("read ", archive, ": ", archive_error_string(a.get())));
  }
  std::vector<SbomGraphDocument> docs;
  archive_entry* entry = nullptr;
  int r;
  // Anything but ARCHIVE_OK ends the loop, and only ARCHIVE_EOF passes the check after it. A
  // damaged header, or even a libarchive warning, therefore fails the whole read instead of
  // yielding a partial list.
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    std::string content;
    char buf[64 * 1024];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof(buf))) > 0) {
      content.append(buf, static_cast<size_t>(n));
    }
    if (n < 0) return Fail(StrCat("read ", archive, ": ", archive_error_string(a.get())));
    // Compared with the name as stored, before the prefix is removed, so a file of that name in
    // the scan root's own directory is still kept as a document.
    if (name == kLogFileName) continue;
    // With the prefix "app/", "app/x.json" becomes "x.json"; the slash keeps "app2/x.json" from
    // matching. Names without the prefix stay as they are.
    if (!strip_prefix.empty() && name.starts_with(strip_prefix)) {
      name.erase(0, strip_prefix.size());
    }
    docs.push_back({std::move(name), std::move(content)});
  }
  if (r != ARCHIVE_EOF) return Fail(StrCat("read ", archive, ": ", archive_error_string(a.get())));
  return docs;
}

namespace {

// Appends entries while the summary stays within its budget; past it, one line tells how many
// more there are and where they are.
class BoundedList {
 public:
  BoundedList(std::string& md, size_t budget) : md_(md), budget_(budget) {}
  void Add(const std::string& entry) {
    // The budget covers the whole text in md_, including what came before this list. After the
    // first entry is left out, later ones are too, even if short enough, so the list stays an
    // unbroken run from the start.
    if (left_out_ == 0 && md_.size() + entry.size() + kTailBytes <= budget_) {
      md_ += entry;
    } else {
      ++left_out_;
    }
  }
  // Counts entries that were never offered. It belongs after the last Add, since a nonzero count
  // makes Add refuse everything.
  void AddMore(size_t n) { left_out_ += n; }
  void End(std::string_view where) {
    if (left_out_ > 0) md_ += StrCat("- and ", left_out_, " more: ", where, "\n");
    left_out_ = 0;
  }

 private:
  static constexpr size_t kTailBytes = 4096;  // what the closing lines need
  std::string& md_;
  size_t budget_;
  size_t left_out_ = 0;
};

}  // namespace

std::string stepSummaryHeadMarkdown(const StepSummaryHead& head) {
  std::string md = "### kelo-ci-sbom: dependency graph\n\n";
  std::vector<std::string> run;
  for (const auto& [label, value] :
       {std::pair{"repository ", &head.repository}, std::pair{"ref ", &head.ref},
        std::pair{"commit ", &head.commit}}) {
    // Empty values are skipped, so the first one present opens the sentence and gets the capital:
    // with no repository, the line starts "Ref ..., commit ...". The letter arithmetic relies on
    // every label starting with a lowercase ASCII letter.
    if (value->empty()) continue;
    std::string part = StrCat(label, markdownText(*value));
    if (run.empty()) part[0] = static_cast<char>(part[0] - 'a' + 'A');
    run.push_back(std::move(part));
  }
  if (!run.empty()) md += StrCat(Join(run, ", "), "\n\n");
  if (head.dry_run) md += "**Dry run**: nothing was sent to the gateway\n\n";
  if (!head.outcome.empty()) md += StrCat(markdownText(head.outcome), "\n\n");
  return md;
}

std::string stepSummaryGraphsMarkdown(const Sbom& sbom, const std::vector<Finding>& findings,
                                      std::string_view scan_root_in_repository) {
  std::vector<const Finding*> failed;
  for (const Finding& f : findings) {
    if (f.kind != Finding::Kind::kUnresolved) failed.push_back(&f);
  }
  std::string md;
  // Counts distinct project directories: three unresolved entries in two directories read "3 in 2
  // projects". The views point into sbom.unresolved, which outlives the set.
  std::set<std::string_view> unresolved_projects;
  for (const auto& [dir, text] : sbom.unresolved) unresolved_projects.insert(dir);
  md += "| Projects | Modules | Unresolved dependencies | Failed build files |\n";
  md += "|---:|---:|---:|---:|\n";
  md +=
      StrCat("| ", sbom.projects, " | ", sbom.modules, " | ", sbom.unresolved.size(), " in ",
             unresolved_projects.size(), unresolved_projects.size() == 1 ? " project" : " projects",
             " | ", sbom.failed_files, " |\n");
  // Failed files first: they say what to fix. Each cause is its first line, cut short; the log
  // has the whole text.
  if (!failed.empty()) {
    md += "\nFailed build files:\n\n";
    BoundedList list(md, kStepSummaryBytes);
    for (const Finding* f : failed) {
      const char* what =
          f->kind == Finding::Kind::kFailedProject ? " (a project without a build file)" : "";
      list.Add(StrCat("- ", markdownCode(repositoryPath(scan_root_in_repository, f->where)), what,
                      ": ", markdownText(ShortLine(f->cause)), "\n"));
    }
    list.End("the job's log lists them all under \"--- Failed build files ---\"");
  }
  if (!sbom.unresolved.empty()) {
    md += "\nUnresolved dependencies:\n\n";
    // This list appends to the same text under the same limit, so the room used by the failed
    // build files is no longer available here.
    BoundedList list(md, kStepSummaryBytes);
    const size_t shown = std::min(sbom.unresolved.size(), kStepSummaryUnresolved);
    for (size_t k = 0; k < shown; ++k) {
      const auto& [dir, text] = sbom.unresolved[k];
      list.Add(StrCat("- ", markdownCode(repositoryPath(scan_root_in_repository, dir)), ": ",
                      markdownText(ShortLine(text)), "\n"));
    }
    // Entries beyond the cap join those dropped for space in one total. If the cap were 100, with
    // 250 entries and 20 of the first 100 dropped, the closing line would say 170.
    list.AddMore(sbom.unresolved.size() - shown);
    list.End(
        "the job's log lists them under \"Unresolved Dependencies Detected\", and the SBOM as "
        "properties of their projects");
  }
  md += "\n";
  return md;
}

// An empty upload text is shown as "not reached". The hint is cut at its first newline; without
// one, find gives npos and substr keeps it all. The blank lines keep the parts separate Markdown
// paragraphs.
std::string stepSummaryEndMarkdown(const StepSummaryEnd& end) {
  std::string md = StrCat("**Upload:** ",
                          markdownText(ShortLine(end.upload.empty() ? "not reached" : end.upload)),
                          "\n\n**Exit code:** ", end.exit_code);
  if (!end.reason.empty()) md += StrCat(", ", markdownText(ShortLine(end.reason)));
  md += "\n\n";
  // The hint is the agent's own sentence: whole.
  if (!end.hint.empty())
    md += StrCat(markdownText(end.hint.substr(0, end.hint.find('\n'))), "\n\n");
  return md;
}

Status writeRunOutputs(const RunOutputs& outputs, std::string* step_summary_graphs) {
  auto cwd = CurrentDir();
  if (!cwd) return Fail(StrCat("cannot read the working directory: ", cwd.error().message()));
  // Trimmed first, so a setting of only spaces counts as unset and can lead to the early return
  // below, before the archive is opened.
  const std::string sbom_file(TrimSpace(outputs.sbom_file));
  // The step summary is a file of the GitHub runner's, outside the repository: only the job's
  // environment names it (the settings table), and only on GitHub.
  if (!outputs.output_dir && sbom_file.empty() && !stepSummaryWanted()) return {};

  const auto started = std::chrono::steady_clock::now();
  std::string strip_prefix;
  // Without a registered scan root, or with an empty relative path, the prefix stays empty and the
  // entries keep their names.
  if (const std::optional<std::string> root = registeredScanRoot()) {
    if (auto below = RelativeBelow(*cwd, *root); below && !below->empty())
      strip_prefix = *below + "/";
  }
  auto docs = readArchiveDocuments(outputs.archive, strip_prefix);
  if (!docs) return FailWrap("cannot read the archive for the SBOM", docs.error());
  SbomInput input;
  input.repository = outputs.repository;
  input.commit = outputs.commit;
  input.tool_version = kBuildVersion;
  input.spec_version = outputs.spec_version;
  input.documents = std::move(*docs);
  input.findings = recordedFindings();
  input.facts = recordedGraphFacts();
  std::vector<std::string> undigested;
  bool limited = false;
  // Needs input.facts to be filled already. Both shortfalls, reaching the byte limit and files
  // that cannot be read, are reported through the out-parameters and only cause warnings.
  input.digests = digestArtifacts(input.facts, artifactHashes(), &undigested,
                                  outputs.hash_limit_bytes, &limited);
  if (limited) {
    // Shifting by 20 turns bytes into whole MiB, rounding down: 104857600 becomes 100.
    Warn(StrCat("the SBOM's hashes stop after ", outputs.hash_limit_bytes >> 20,
                " MiB of files (KELO_SBOM_HASH_LIMIT_MB): the modules past it have none; raise "
                "the limit in the job's environment to hash them all"));
  }
  if (!undigested.empty()) {
    Warn(StrCat("the SBOM has no hashes for ", undigested.size(),
                undigested.size() == 1 ? " file" : " files", " that could not be read, such as ",
                undigested.front()));
  }
  auto sbom = buildCycloneDx(input);
  if (!sbom) return FailWrap("cannot build the SBOM", sbom.error());
  for (const std::string& bad : sbom->unreadable) {
    Warn(StrCat("the SBOM lists the project of ", bad, " without its dependencies"));
  }
  // Taken before any output is written, so the debug timing covers reading, hashing and building
  // but not the copies to disk.
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);

  if (outputs.output_dir) {
    const std::string archive_copy = JoinPath(*outputs.output_dir, kPayloadName);
    if (auto copied = CopyFile(outputs.archive, archive_copy); !copied) {
      return FailWrap("cannot keep the archive in KELO_OUTPUT_DIR", copied.error());
    }
    const std::string sbom_path = JoinPath(*outputs.output_dir, kSbomName);
    if (auto written = WriteWholeFile(sbom_path, sbom->json, O_NOFOLLOW); !written) {
      return FailWrap("cannot write the SBOM in KELO_OUTPUT_DIR", written.error());
    }
    Log(StrCat("Kept: ", archive_copy, " and ", sbom_path));
  }
  if (!sbom_file.empty()) {
    const std::string path =
        CleanPath(sbom_file.starts_with('/') ? sbom_file : JoinPath(*cwd, sbom_file));
    // Creates only the parent directories. MakeDirs refuses links among those inside the working
    // directory, and O_NOFOLLOW covers the file itself, so the two checks together span the path.
    // One failure branch serves both steps.
    Status written = MakeDirs(DirName(path), *cwd);
    if (written) written = WriteWholeFile(path, sbom->json, O_NOFOLLOW);
    if (!written) {
      return FailWrap(StrCat("cannot write the SBOM to KELO_SBOM_FILE=", Quote(sbom_file)),
                      written.error());
    }
    Log(StrCat("SBOM written to ", path));
  }
  const auto count = [](int64_t n, std::string_view one, std::string_view many) {
    return StrCat(n, " ", n == 1 ? one : many);
  };
  Log(StrCat("SBOM (CycloneDX ", outputs.spec_version,
             "): ", count(sbom->projects, "project", "projects"), ", ",
             count(sbom->modules, "module", "modules"), ", ",
             count(static_cast<int64_t>(sbom->unresolved.size()), "unresolved dependency",
                   "unresolved dependencies"),
             ", ", count(sbom->failed_files, "failed build file", "failed build files")));
  if (debugEnabled()) {
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", ms.count());
    Log(StrCat("SBOM built in ", took, " ms"));
  }

  // Reached only after all requested files were written; on an earlier error the caller's string
  // is left untouched. A null pointer skips just this text. Without a registered scan root, the
  // working directory stands in for it.
  if (step_summary_graphs != nullptr && stepSummaryWanted()) {
    *step_summary_graphs = stepSummaryGraphsMarkdown(
        *sbom, input.findings, scanRootInRepository(registeredScanRoot().value_or(*cwd)));
  }
  return {};
}

}  // namespace kelo
