#include "app/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/run_documents.h"
#include "record/run_files.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::PathExists;
using testing::ScopedChdir;
using testing::ScopedProcessLog;
using testing::TempDir;

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string BaseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

constexpr const char* kFixedNames[] = {"kelo-ci-sbom.log", "payload.tar.gz", "keloinit.gradle"};

// Claims each fixed name, as the run does before the step that writes it.
void ClaimAll() {
  forgetClaimedFilesForTest();
  for (const char* name : kFixedNames) ASSERT_TRUE(claimFixedFile(name)) << name;
}

TEST(Cleanup, RemovesRunFilesAndKeepsTheRest) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  ClaimAll();
  for (const char* f : {"kelo-ci-sbom.log", "payload.tar.gz", "keloinit.gradle", "app/build.gradle",
                        "docs/kelo-dep-graph.json/inner.txt"}) {
    dir.WriteFile(f, "x");
  }
  dir.MakeDir("empty-dir");
  ASSERT_EQ(::symlink("/etc/hostname", dir.Join("linked-kelo-dep-graph.json").c_str()), 0);
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  for (const char* gone : {"kelo-ci-sbom.log", "payload.tar.gz", "keloinit.gradle"}) {
    EXPECT_FALSE(PathExists(dir.Join(gone))) << gone;
  }
  for (const char* kept : {"app/build.gradle", "docs/kelo-dep-graph.json/inner.txt", "empty-dir"}) {
    EXPECT_TRUE(PathExists(dir.Join(kept))) << kept;
  }
  // A committed link is the repository's, whatever its name.
  EXPECT_TRUE(IsLink(dir.Join("linked-kelo-dep-graph.json")));
  EXPECT_TRUE(PathExists("/etc/hostname"));
  EXPECT_EQ(log.text(), "");
  // A second run finds nothing and writes nothing.
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  EXPECT_EQ(log.text(), "");
}

// A fixed name taken before the run (committed, an earlier run's, a link) is not claimed: the
// claim names the file and the fix, and the clean-up leaves it with its bytes.
TEST(Cleanup, FixedFilesThereBeforeTheRunStay) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  forgetClaimedFilesForTest();
  dir.WriteFile("kelo-ci-sbom.log", "committed log");
  dir.WriteFile("payload.tar.gz", "committed archive");
  ASSERT_EQ(::symlink("/etc/hostname", dir.Join("keloinit.gradle").c_str()), 0);
  for (const char* name : kFixedNames) {
    const Status claimed = claimFixedFile(name);
    ASSERT_FALSE(claimed) << name;
    EXPECT_EQ(claimed.error().message().find(dir.Join(name) + " already exists"), 0u)
        << claimed.error().message();
    EXPECT_NE(claimed.error().message().find("remove or rename it"), std::string::npos);
  }
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  EXPECT_EQ(testing::ReadFile(dir.Join("kelo-ci-sbom.log")), "committed log");
  EXPECT_EQ(testing::ReadFile(dir.Join("payload.tar.gz")), "committed archive");
  EXPECT_TRUE(IsLink(dir.Join("keloinit.gradle")));
  EXPECT_EQ(log.text(), "");
}

// Documents go by the run that wrote them, not by their names: what a run of one build file
// wrote or overwrote, what a build run reported, and what the report of a build run cut short
// names so far. Committed files and an earlier run's leftovers stay, also at a path the run might
// have written.
TEST(Cleanup, RemovesOnlyTheDocumentsTheRunWrote) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  for (const char* f : {"kelo-dep-graph.json", "docs/kelo-dep-graph.json",
                        "notes/release-kelo-dep-graph.json", "failed/kelo-dep-graph.json",
                        "over/kelo-dep-graph.json", ".hidden/build/kelo-dep-graph.json"}) {
    dir.WriteFile(f, "committed");
  }
  registerPossibleDocument(dir.Join("fresh/kelo-dep-graph.json"));
  registerPossibleDocument(dir.Join("failed/kelo-dep-graph.json"));  // its run wrote nothing
  registerPossibleDocument(dir.Join("over/kelo-dep-graph.json"));
  registerWrittenDocument(dir.WriteFile("built/kelo-dep-graph.json", "{}"));
  dir.WriteFile("fresh/kelo-dep-graph.json", "{}");
  dir.WriteFile("over/kelo-dep-graph.json", "{}");  // overwritten: the run's now
  dir.WriteFile("cut/kelo-dep-graph.json", "{}");
  const std::string report =
      dir.WriteFile("kelo-gradle-build-7.report",
                    "project\t" + dir.Join("cut") + "\ngraphed\t" + dir.Join("cut") + "\n");
  registerDocumentReport(report);
  registerRunFile(report);
  EXPECT_TRUE(isRunDocument(dir.Join("over/kelo-dep-graph.json")));
  EXPECT_FALSE(isRunDocument(dir.Join("failed/kelo-dep-graph.json")));
  EXPECT_FALSE(isRunDocument(dir.Join("docs/kelo-dep-graph.json")));

  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  for (const char* gone :
       {"fresh/kelo-dep-graph.json", "over/kelo-dep-graph.json", "built/kelo-dep-graph.json",
        "cut/kelo-dep-graph.json", "kelo-gradle-build-7.report"}) {
    EXPECT_FALSE(PathExists(dir.Join(gone))) << gone;
  }
  for (const char* kept :
       {"kelo-dep-graph.json", "docs/kelo-dep-graph.json", "notes/release-kelo-dep-graph.json",
        "failed/kelo-dep-graph.json", ".hidden/build/kelo-dep-graph.json"}) {
    EXPECT_EQ(testing::ReadFile(dir.Join(kept)), "committed") << kept;
  }
  EXPECT_EQ(log.text(), "");
}

// Links under the names of the run's own files, pointing out of the repository: neither removed
// nor followed.
TEST(Cleanup, LeavesCommittedLinksAndWhatTheyPointAt) {
  TempDir outside;
  outside.WriteFile("kelo-dep-graph.json", "theirs");
  outside.WriteFile("keloinit.gradle", "theirs");
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  const char* const links[] = {"kelo-ci-sbom.log", "payload.tar.gz", "keloinit.gradle",
                               "app/kelo-dep-graph.json", "kelo-gradle-build-0.report"};
  dir.MakeDir("app");
  for (const char* link : links) {
    const std::string target = outside.Join(BaseNameOf(link));
    ASSERT_EQ(::symlink(target.c_str(), dir.Join(link).c_str()), 0) << link;
  }
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.Join("elsewhere").c_str()), 0);
  registerRunFile("kelo-gradle-build-0.report");
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  for (const char* link : links) EXPECT_TRUE(IsLink(dir.Join(link))) << link;
  EXPECT_EQ(testing::ReadFile(outside.Join("kelo-dep-graph.json")), "theirs");
  EXPECT_EQ(testing::ReadFile(outside.Join("keloinit.gradle")), "theirs");
  EXPECT_EQ(log.text(), "");
}

TEST(Cleanup, RemovesRegisteredRunFiles) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  dir.WriteFile("kelo-gradle-build-0.projects", "x");
  dir.WriteFile("keep/kelo-gradle-build-0.acted", "x");  // registered under another path only
  registerRunFile("kelo-gradle-build-0.projects");
  registerRunFile(dir.Join("kelo-gradle-build-0.acted"));  // never written: passed over
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  EXPECT_FALSE(PathExists(dir.Join("kelo-gradle-build-0.projects")));
  EXPECT_TRUE(PathExists(dir.Join("keep/kelo-gradle-build-0.acted")));
  EXPECT_EQ(log.text(), "");
}

// Documents Gradle wrote below a scan root outside the working directory go too.
TEST(Cleanup, RemovesDocumentsBelowAScanRootOutsideTheWorkingDirectory) {
  TempDir dir;
  for (const char* f : {"clone/app/build.gradle", "work/kelo-dep-graph.json", "work/notes.txt"}) {
    dir.WriteFile(f, "x");
  }
  for (const char* f : {"clone/kelo-dep-graph.json", "clone/app/kelo-dep-graph.json"}) {
    registerWrittenDocument(dir.WriteFile(f, "{}"));
  }
  ScopedChdir cd(dir.Join("work"));
  ScopedProcessLog log;
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  for (const char* gone : {"clone/kelo-dep-graph.json", "clone/app/kelo-dep-graph.json"}) {
    EXPECT_FALSE(PathExists(dir.Join(gone))) << gone;
  }
  for (const char* kept :
       {"clone/app/build.gradle", "work/kelo-dep-graph.json", "work/notes.txt"}) {
    EXPECT_TRUE(PathExists(dir.Join(kept))) << kept;
  }
  EXPECT_EQ(log.text(), "");
}

TEST(Cleanup, WarnsOncePerPathItCannotRemove) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedProcessLog log;
  ClaimAll();
  dir.WriteFile("keloinit.gradle/keep", "x");  // a non-empty directory in place of a file
  dir.MakeDir("payload.tar.gz");               // an empty one goes
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  const std::string warning =
      "Warning: failed to delete keloinit.gradle: remove keloinit.gradle: directory not empty\n";
  EXPECT_EQ(log.text(), warning);
  EXPECT_FALSE(PathExists(dir.Join("payload.tar.gz")));
  // A signal's clean-up and the run's own meet the same file: still one warning.
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  EXPECT_EQ(log.text(), warning);

  // The same name in another directory is another file.
  TempDir other;
  ScopedChdir cd_other(other.path());
  other.WriteFile("keloinit.gradle/keep", "x");
  ASSERT_TRUE(cleanupScanEnvironment().has_value());
  EXPECT_EQ(log.text(), warning + warning);
}

TEST(Cleanup, UnremovableDocumentAndUnreadableDirectory) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const int rc = testing::RunUnprivileged([&] {
    ScopedChdir cd(dir.path());
    ScopedProcessLog log;
    for (const char* f :
         {"app/kelo-dep-graph.json", "b/kelo-dep-graph.json", "z/kelo-dep-graph.json"}) {
      registerWrittenDocument(dir.WriteFile(f, "{}"));
    }
    ClaimAll();
    dir.WriteFile("kelo-ci-sbom.log", "log");
    ::chmod(dir.Join("app").c_str(), 0555);  // the document inside cannot be unlinked
    ::chmod(dir.Join("b").c_str(), 0);       // its document is out of reach
    (void)cleanupScanEnvironment();
    (void)cleanupScanEnvironment();  // warns about the document once
    const std::string want =
        "Warning: failed to delete app/kelo-dep-graph.json: remove app/kelo-dep-graph.json: "
        "permission denied\n"
        "Warning: failed to delete b/kelo-dep-graph.json: remove b/kelo-dep-graph.json: "
        "permission denied\n";
    if (log.text() != want) return 1;
    if (PathExists(dir.Join("z/kelo-dep-graph.json")) || PathExists(dir.Join("kelo-ci-sbom.log")))
      return 2;
    ::chmod(dir.Join("app").c_str(), 0755);
    ::chmod(dir.Join("b").c_str(), 0755);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kelo
