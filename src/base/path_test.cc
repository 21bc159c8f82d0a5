#include "base/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace kelo {
namespace {

using testing::MakeDeepChain;
using testing::RemoveTree;
using testing::ScopedChdir;
using testing::TempDir;

struct OneArgCase {
  std::string_view input;
  std::string_view want;
};

TEST(Path, CleanPath) {
  const OneArgCase cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"./a/./b/", "a/b"},
      {"a//b///c", "a/b/c"},
      {"/a/b/../../..", "/"},
      {"a/b/..x", "a/b/..x"},
  };
  for (const OneArgCase& c : cases) EXPECT_EQ(CleanPath(c.input), c.want) << c.input;
}

TEST(Path, BaseName) {
  const OneArgCase cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"payload.tar.gz", "payload.tar.gz"},
      {"/tmp/x/payload.tar.gz", "payload.tar.gz"},
      {"dir/sub/", "sub"},
      {"dir/sub//", "sub"},
      {"/a", "a"},
      {"a/..", ".."},
  };
  for (const OneArgCase& c : cases) EXPECT_EQ(BaseName(c.input), c.want) << c.input;
}

TEST(Path, DirName) {
  const OneArgCase cases[] = {
      {"", "."},       {"a", "."},     {".", "."},           {"/", "/"},
      {"/a", "/"},     {"/a/b", "/a"}, {"a/b/", "a/b"},      {"a//b", "a"},
      {"a/../b", "."}, {"../a", ".."}, {"/a/./b/c", "/a/b"},
  };
  for (const OneArgCase& c : cases) EXPECT_EQ(DirName(c.input), c.want) << c.input;
}

TEST(Path, JoinPath) {
  struct Case {
    std::string_view a, b, want;
  };
  const Case cases[] = {
      {"", "", "."},
      {"", "b/", "b"},
      {"a/", "", "a"},
      {"/a", "b", "/a/b"},
      {"/a/", "/b", "/a/b"},
      {"a", "../b", "b"},
      {"/", "..", "/"},
      {"a", "../../b", "../b"},
      {".", "kelo-dep-graph.json", "kelo-dep-graph.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

struct BelowCase {
  std::string_view dir;
  std::string_view path;
  std::optional<std::string_view> below;  // none: not at or below dir
};

void PrintTo(const BelowCase& c, std::ostream* os) { *os << c.path << " below " << c.dir; }

class PathBelow : public ::testing::TestWithParam<BelowCase> {};

TEST_P(PathBelow, IsAtOrBelowAndRelativeBelowAgree) {
  const BelowCase& c = GetParam();
  EXPECT_EQ(IsAtOrBelow(c.path, c.dir), c.below.has_value());
  const std::optional<std::string> got = RelativeBelow(c.dir, c.path);
  ASSERT_EQ(got.has_value(), c.below.has_value());
  if (got) {
    EXPECT_EQ(*got, *c.below);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathBelow,
    ::testing::Values(
        BelowCase{"/a/b", "/a/b", ""}, BelowCase{"/a/b", "/a/b/c", "c"},
        BelowCase{"/a/b", "/a/b/c/d", "c/d"}, BelowCase{"/a/b", "/a/bc", std::nullopt},
        BelowCase{"/a/b", "/a", std::nullopt}, BelowCase{"/a/b", "/a/c/b", std::nullopt},
        BelowCase{"/a/b", "a/b/c", std::nullopt}, BelowCase{"/a/b/", "/a/b/c", "c"},
        BelowCase{"/", "/", ""}, BelowCase{"/", "/a", "a"}, BelowCase{"/", "a", std::nullopt},
        BelowCase{".", ".", ""}, BelowCase{".", "a/b", "a/b"}, BelowCase{".", "..", std::nullopt},
        BelowCase{".", "../a", std::nullopt}, BelowCase{".", "/a", std::nullopt},
        BelowCase{".", "..a", "..a"}, BelowCase{"a", "a/b", "b"},
        BelowCase{"a", "ab", std::nullopt}, BelowCase{"", "", ""},
        BelowCase{"", "/a", std::nullopt}, BelowCase{"", "a", std::nullopt},
        BelowCase{"/a", "", std::nullopt}));

TEST(Path, CurrentDirIsTheWorkingDirectory) {
  TempDir tmp;
  const std::string real = std::filesystem::canonical(tmp.MakeDir("work")).string();
  ScopedChdir in(real);
  auto cwd = CurrentDir();
  ASSERT_TRUE(cwd) << cwd.error().message();
  EXPECT_EQ(*cwd, real);
}

// A working directory longer than PATH_MAX is still told, by growing the buffer.
TEST(Path, CurrentDirLongerThanPathMax) {
  TempDir tmp;
  const std::string top = std::filesystem::canonical(tmp.path()).string();
  const std::string link = MakeDeepChain(top, "leaf");
  std::string want = top;
  {
    ScopedChdir in(top);
    while (::chdir(link.c_str()) == 0) want += "/" + link;
    ASSERT_GT(want.size(), size_t{PATH_MAX});
    auto cwd = CurrentDir();
    ASSERT_TRUE(cwd) << cwd.error().message();
    EXPECT_EQ(*cwd, want);
  }
  RemoveTree(top + "/" + link);
}

TEST(Path, CurrentDirThatWasRemoved) {
  TempDir tmp;
  const std::string gone = tmp.MakeDir("gone");
  ScopedChdir in(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  auto cwd = CurrentDir();
  ASSERT_FALSE(cwd);
  EXPECT_EQ(cwd.error().message(), "no such file or directory");
}

TEST(Path, CanonicalResolvesLinksAndNamesAMissingPath) {
  TempDir tmp;
  const std::string real = std::filesystem::canonical(tmp.MakeDir("real")).string();
  std::filesystem::create_directory_symlink(real, tmp.Join("link"));
  auto resolved = Canonical(tmp.Join("link/./../link"));
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, real);

  const std::string missing = tmp.Join("link/missing");
  auto failed = Canonical(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "realpath " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace kelo
