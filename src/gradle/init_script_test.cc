/*
 * Checks the embedded Gradle init script against its source file, and the function that writes it
 * to disk. Each file system test works in temporary directories and captures the process log, then
 * compares file contents, permission bits, error messages and log text. A successful write logs
 * the path, while a failed one returns an error naming the step and logs nothing.
 */
#include "gradle/init_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/capture_writer.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ScopedChdir;
using testing::ScopedProcessLog;
using ::testing::StartsWith;
using testing::TempDir;

// The first call may come after a test has changed directory, so KELO_SOURCE_DIR has to be an
// absolute path.
const std::string& SourceScript() {
  static const std::string text =
      ReadFile(std::string(KELO_SOURCE_DIR) + "/src/gradle/init.gradle");
  return text;
}

// The mask drops the file type bits, so the result compares directly with values such as 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor puts the old one back for later tests.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(EmbeddedInitScript, IsTheSourceFileByteForByteInAsciiWithLineFeeds) {
  ASSERT_FALSE(SourceScript().empty());
  EXPECT_EQ(std::string(kEmbeddedInitScript), SourceScript());
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast.
  EXPECT_TRUE(std::all_of(kEmbeddedInitScript.begin(), kEmbeddedInitScript.end(), [](char c) {
    return c != '\r' && static_cast<unsigned char>(c) < 0x80;
  }));
}

TEST(DropEmbeddedFileToFS, WritesIntoTheWorkingDirectoryAndLogsThePath) {
  TempDir tmp;
  ScopedChdir chdir(tmp.path());
  ScopedUmask umask(022);
  ScopedProcessLog log;
  ASSERT_TRUE(dropEmbeddedFileToFS(".", kInitScriptName));
  EXPECT_EQ(ReadFile(tmp.Join("keloinit.gradle")), SourceScript());
  EXPECT_EQ(ModeOf(tmp.Join("keloinit.gradle")), 0644u);
  EXPECT_EQ(log.text(), "File written to: keloinit.gradle\n");
}

TEST(DropEmbeddedFileToFS, CreatesMissingDirectoriesAndReplacesAnExistingFile) {
  TempDir tmp;
  ScopedUmask umask(027);
  ScopedProcessLog log;
  ASSERT_TRUE(dropEmbeddedFileToFS(tmp.Join("a/b/"), "x.gradle"));
  // 0777 less the umask 027 leaves 0750, for the intermediate directory as for the last.
  EXPECT_EQ(ModeOf(tmp.Join("a")), 0750u);
  EXPECT_EQ(ModeOf(tmp.Join("a/b")), 0750u);
  EXPECT_EQ(ReadFile(tmp.Join("a/b/x.gradle")), SourceScript());

  // A longer stale file is truncated; its permission bits stay.
  tmp.WriteFile("old.gradle", SourceScript() + SourceScript());
  // A file created anew under umask 027 could not get 0600 from a request of 0666 (that gives
  // 0640), so this mode shows the old file was kept.
  ASSERT_EQ(::chmod(tmp.Join("old.gradle").c_str(), 0600), 0);
  ASSERT_TRUE(dropEmbeddedFileToFS(tmp.path(), "old.gradle"));
  EXPECT_EQ(ReadFile(tmp.Join("old.gradle")), SourceScript());
  EXPECT_EQ(ModeOf(tmp.Join("old.gradle")), 0600u);
  EXPECT_THAT(log.text(), HasSubstr("File written to: " + tmp.Join("old.gradle") + "\n"));
}

TEST(DropEmbeddedFileToFS, ReportsWhichStepFailed) {
  TempDir tmp;
  tmp.WriteFile("file", "");
  // A directory under the script's own name lets the directory step pass and makes the open fail.
  tmp.MakeDir("dir/keloinit.gradle");
  ScopedProcessLog log;

  Status s = dropEmbeddedFileToFS(tmp.Join("file/sub"), kInitScriptName);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), StartsWith("failed to create directory: "));
  EXPECT_THAT(s.error().message(), HasSubstr("not a directory"));

  s = dropEmbeddedFileToFS(tmp.Join("dir"), kInitScriptName);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "failed to write file: open " + tmp.Join("dir/keloinit.gradle") + ": is a directory");
  EXPECT_EQ(log.text(), "");
}

// A committed link under the script's name, to a file outside or to none: never written
// through, and left as it was.
TEST(DropEmbeddedFileToFS, RefusesASymbolicLinkInItsPlace) {
  TempDir outside;
  outside.WriteFile("target", "precious");
  // The second target does not exist: an open that followed the link could create it.
  for (const std::string& target : {outside.Join("target"), outside.Join("missing")}) {
    TempDir repo;
    ASSERT_EQ(::symlink(target.c_str(), repo.Join("keloinit.gradle").c_str()), 0);
    ScopedProcessLog log;
    Status s = dropEmbeddedFileToFS(repo.path(), kInitScriptName);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "failed to write file: refusing to write through a symbolic "
              "link: " +
                  repo.Join("keloinit.gradle"));
    struct stat st;
    // lstat examines the link itself, where stat would follow it and fail on the missing target.
    ASSERT_EQ(::lstat(repo.Join("keloinit.gradle").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(ReadFile(outside.Join("target")), "precious");
  EXPECT_NE(::access(outside.Join("missing").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kelo
