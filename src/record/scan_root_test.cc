#include "record/scan_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace kelo {
namespace {

using testing::ScopedChdir;
using testing::TempDir;

struct PlaceCase {
  const char* work_dir;
  const char* scan_root;
  ScanRootPlace place;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << "work " << c.work_dir << ", scan root " << c.scan_root;
}

class PlaceOfScanRoot : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceOfScanRoot, ComparesWholePathElements) {
  EXPECT_EQ(placeOfScanRoot(GetParam().work_dir, GetParam().scan_root), GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlaceOfScanRoot,
    ::testing::Values(PlaceCase{"/w", "/w", ScanRootPlace::kInWorkDir},
                      PlaceCase{"/w", "/w/clone", ScanRootPlace::kInWorkDir},
                      PlaceCase{"/", "/clone", ScanRootPlace::kInWorkDir},
                      PlaceCase{"/w/clone/svc", "/w/clone", ScanRootPlace::kAboveWorkDir},
                      PlaceCase{"/w", "/", ScanRootPlace::kAboveWorkDir},
                      // A common prefix that ends inside a name is no parent.
                      PlaceCase{"/w", "/w2", ScanRootPlace::kApart},
                      PlaceCase{"/w2", "/w", ScanRootPlace::kApart},
                      PlaceCase{"/a/work", "/a/clone", ScanRootPlace::kApart}));

// The root is kept absolute with its links resolved, so that a link to the working directory
// is the working directory; what cannot be resolved, or "", forgets an earlier root.
TEST(RegisterScanRoot, ResolvesRelativeRootsAndLinks) {
  TempDir tmp;
  tmp.MakeDir("checkout/clone");
  ASSERT_EQ(::symlink("checkout", tmp.Join("link").c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(tmp.path().c_str(), real), nullptr);
  const std::string base = real;
  ScopedChdir cd(tmp.Join("checkout"));

  registerScanRoot("clone");
  EXPECT_EQ(registeredScanRoot(), base + "/checkout/clone");
  registerScanRoot(tmp.Join("link"));
  EXPECT_EQ(registeredScanRoot(), base + "/checkout");
  registerScanRoot(tmp.Join("absent"));
  EXPECT_EQ(registeredScanRoot(), std::nullopt);
  registerScanRoot("..");
  EXPECT_EQ(registeredScanRoot(), base);
  registerScanRoot("");
  EXPECT_EQ(registeredScanRoot(), std::nullopt);
}

}  // namespace
}  // namespace kelo
