#include "gradle/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/capture_writer.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

TEST(FindBuildGradleFiles, WalksInByteOrderAndSkipsHiddenAndBuildDirectories) {
  TempDir tmp;
  for (const char* rel :
       {"b/build.gradle", "a/x/build.gradle", "build.gradle", "app/build.gradle.kts",
        "app/build/build.gradle", ".github/build.gradle", "buildSrc/build.gradle", "Build.gradle",
        "settings.gradle", "build.gradle.bak", "B/build.gradle", "_/build.gradle",
        "lib/.hidden/build.gradle", "lib/build.gradle"}) {
    tmp.WriteFile(rel, "");
  }
  auto found = findBuildGradleFiles(tmp.path());
  ASSERT_TRUE(found) << found.error().message();
  const std::string r = tmp.path();
  // Byte order: upper case before "_" before lower case; "buildSrc" after "build.gradle".
  EXPECT_THAT(*found,
              ElementsAre(r + "/B/build.gradle", r + "/_/build.gradle", r + "/a/x/build.gradle",
                          r + "/app/build.gradle.kts", r + "/b/build.gradle", r + "/build.gradle",
                          r + "/buildSrc/build.gradle", r + "/lib/build.gradle"));
}

TEST(FindBuildGradleFiles, SearchesARootNamedBuildOrHidden) {
  TempDir tmp;
  for (const char* root : {"build", ".hidden"}) {
    tmp.WriteFile(std::string(root) + "/build.gradle", "");
    tmp.WriteFile(std::string(root) + "/build/build.gradle", "");
    tmp.WriteFile(std::string(root) + "/.x/build.gradle", "");
    auto found = findBuildGradleFiles(tmp.Join(root));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_THAT(*found, ElementsAre(tmp.Join(root) + "/build.gradle")) << root;
  }
}

TEST(FindBuildGradleFiles, CleansPathsBehindAnUncleanRoot) {
  TempDir tmp;
  tmp.WriteFile("sub/build.gradle", "");
  auto found = findBuildGradleFiles(tmp.path() + "/./");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_THAT(*found, ElementsAre(tmp.path() + "/sub/build.gradle"));
}

TEST(FindBuildGradleFiles, ReportsSymlinksWithoutFollowingThem) {
  TempDir tmp;
  tmp.WriteFile("real/build.gradle", "");
  tmp.MakeDir("proj");
  ASSERT_EQ(::symlink("../real", tmp.Join("proj/linked").c_str()), 0);
  ASSERT_EQ(::symlink("../real/build.gradle", tmp.Join("proj/build.gradle").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", tmp.Join("proj/build.gradle.kts").c_str()), 0);
  auto found = findBuildGradleFiles(tmp.Join("proj"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_THAT(*found,
              ElementsAre(tmp.Join("proj/build.gradle"), tmp.Join("proj/build.gradle.kts")));

  // A root that is itself a link to a directory is not entered.
  auto via_link = findBuildGradleFiles(tmp.Join("proj/linked"));
  ASSERT_TRUE(via_link) << via_link.error().message();
  EXPECT_THAT(*via_link, ElementsAre());
}

TEST(FindBuildGradleFiles, EmptyTreeIsNoError) {
  TempDir tmp;
  tmp.WriteFile("src/Main.java", "");
  auto found = findBuildGradleFiles(tmp.path());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty());
}

TEST(FindBuildGradleFiles, MissingRootFails) {
  TempDir tmp;
  auto found = findBuildGradleFiles(tmp.Join("absent"));
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().message(), HasSubstr(tmp.Join("absent")));
}

// A subtree that cannot be read costs only itself: one line names it and the rest is found. A
// hidden directory is not read at all. Permission bits do not stop root, so the search runs as
// the user "nobody" in a forked child.
TEST(FindBuildGradleFiles, SubtreesThatCannotBeReadAreSkippedAndNamed) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  for (const char* rel :
       {"a/build.gradle", "locked/build.gradle", ".cache/build.gradle", "z/build.gradle"}) {
    tmp.WriteFile(rel, "");
  }
  const std::string deep = testing::MakeDeepChain(tmp.path(), "build.gradle");
  ASSERT_EQ(::chmod(tmp.Join(".cache").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tmp.Join("locked").c_str(), 0), 0);
  const int rc = testing::RunUnprivileged([&] {
    testing::ScopedProcessLog log;
    auto found = findBuildGradleFiles(tmp.path());
    if (!found) return 1;
    if (*found != std::vector<std::string>{tmp.Join("a/build.gradle"), tmp.Join("z/build.gradle")})
      return 2;
    const std::string text = log.text();
    // Lines: the locked directory, and the first entry of the chain past PATH_MAX.
    if (!text.starts_with("Skipped " + tmp.Join(deep) + "/")) return 3;
    if (text.find(": file name too long (") == std::string::npos) return 4;
    if (!text.ends_with("\nSkipped " + tmp.Join("locked") + ": permission denied\n")) return 5;
    if (std::count(text.begin(), text.end(), '\n') != 2) return 6;
    // The root alone fails the search.
    auto root = findBuildGradleFiles(tmp.Join("locked"));
    return !root && root.error().message() == "open " + tmp.Join("locked") + ": permission denied"
               ? 0
               : 7;
  });
  testing::RemoveTree(tmp.Join(deep));
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kelo

namespace kelo {
namespace {

// Patterns match the path below the scan root, and "*" crosses directories.
TEST(ExcludeBuildFiles, MatchesPathsBelowTheRoot) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> files = {"/r/build.gradle",
                                          "/r/a/src/test/resources/f/build.gradle",
                                          "/r/testData/x/y/build.gradle.kts", "/r/b/build.gradle"};
  const Case cases[] = {
      {{}, files},
      {{"*/src/test/resources/*"}, {files[0], files[2], files[3]}},
      {{"testData/*", "b/build.gradle"}, {files[0], files[1]}},
      {{"*.kts"}, {files[0], files[1], files[3]}},
      {{"/r/*"}, files},  // the scan root is not part of the path matched
      {{"*"}, {}},
      {{"[a"}, files},  // a malformed pattern matches nothing
  };
  for (const Case& c : cases) {
    std::vector<std::string> excluded;
    const std::vector<std::string> kept = excludeBuildFiles(files, "/r", c.patterns, &excluded);
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.patterns);
    EXPECT_EQ(kept.size() + excluded.size(), files.size());
  }
}

}  // namespace
}  // namespace kelo
