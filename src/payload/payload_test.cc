#include "payload/payload.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/subprocess.h"
#include "record/dep_graph_summary.h"
#include "record/run_state.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::ReadFile;
using testing::ScopedChdir;
using testing::ScopedProcessLog;
using testing::TempDir;

constexpr char kPattern[] = "kelo-dep-graph\\.json$";

std::string RunTool(const std::vector<std::string>& argv, const std::string& cwd) {
  auto child = Subprocess::Start({argv, cwd, std::nullopt, false});
  EXPECT_TRUE(child.has_value());
  std::string out;
  child->ReadAll(&out, nullptr);
  EXPECT_TRUE(child->Wait().has_value()) << argv[0] << ": " << out;
  return out;
}

class Payload : public ::testing::Test {
 protected:
  Payload() : cd_(dir_.path()) { depGraphSummary() = {}; }
  TempDir dir_;
  ScopedChdir cd_;
  ScopedProcessLog log_;
};

TEST_F(Payload, CollectsDocumentsInWalkOrderThenTheLog) {
  const std::string long_dir(120, 'd');
  dir_.WriteFile("kelo-dep-graph.json", "top");
  dir_.WriteFile("b/kelo-dep-graph.json", "b");
  dir_.WriteFile("a/x/old-kelo-dep-graph.json", "old");
  dir_.WriteFile(".hidden/kelo-dep-graph.json", "hidden");
  dir_.WriteFile("build/kelo-dep-graph.json", "build");
  dir_.WriteFile(long_dir + "/kelo-dep-graph.json", "long");
  dir_.WriteFile("a/kelo-dep-graph.json.bak", "bak");
  dir_.MakeDir("c/kelo-dep-graph.json");
  dir_.WriteFile("c/kelo-dep-graph.json/kelo-dep-graph.json", "inner");
  dir_.WriteFile("secret.txt", "do not upload");
  ASSERT_EQ(::symlink("../secret.txt", dir_.Join("b/link-kelo-dep-graph.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.Join("b/fifo-kelo-dep-graph.json").c_str(), 0644), 0);
  dir_.WriteFile(kLogFileName, "the log\n");

  auto archive = preparePayload("payload.tar.gz", kPattern);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  EXPECT_EQ(*archive, "payload.tar.gz");

  const std::vector<std::string> want_names = {
      ".hidden/kelo-dep-graph.json", "a/x/old-kelo-dep-graph.json", "b/kelo-dep-graph.json",
      "build/kelo-dep-graph.json", "c/kelo-dep-graph.json/kelo-dep-graph.json",
      long_dir + "/kelo-dep-graph.json", "kelo-dep-graph.json", "kelo-ci-sbom.log"};
  const std::vector<std::string> want_contents = {"hidden", "old", "b", "build", "inner", "long",
                                                  "top", "the log\n"};
  const auto entries = testing::ReadTarGz(dir_.Join("payload.tar.gz"));
  ASSERT_EQ(entries.size(), want_names.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, want_names[i]);
    EXPECT_EQ(entries[i].content, want_contents[i]);
  }
  EXPECT_EQ(depGraphSummary().Collected, 7);

  // The system's tar reads the same names in the same order.
  std::string listed;
  for (const auto& n : want_names) listed += n + "\n";
  EXPECT_EQ(RunTool({"/bin/tar", "-tzf", "payload.tar.gz"}, dir_.path()), listed);

  // Neither the link (which points outside) nor the FIFO was opened.
  EXPECT_NE(log_.text().find("Warning: skipping b/fifo-kelo-dep-graph.json: not a regular file\n"),
            std::string::npos);
  EXPECT_NE(log_.text().find("Warning: skipping b/link-kelo-dep-graph.json: not a regular file\n"),
            std::string::npos);
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "gzip -dc payload.tar.gz | grep -c 'do not upload' || true"},
                    dir_.path()),
            "0\n");
  EXPECT_NE(log_.text().find("Looking for dependency graph files in " + dir_.path() + "\n"),
            std::string::npos);
}

TEST_F(Payload, GzipHeaderHasNoNameNorTimeAndTarEndsAfterMarker) {
  dir_.WriteFile("kelo-dep-graph.json", std::string(1000, 'x'));
  dir_.WriteFile(kLogFileName, "log");
  ASSERT_TRUE(preparePayload("payload.tar.gz", kPattern).has_value());
  const std::string gz = ReadFile(dir_.Join("payload.tar.gz"));
  ASSERT_GT(gz.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[3], 0) << "no name, comment or extra field";
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "no modification time";
  // Two entries of 512 header + padded content, then the two zero blocks; nothing more.
  const std::string tar = RunTool({"/bin/sh", "-c", "gzip -dc payload.tar.gz | wc -c"}, dir_.path());
  EXPECT_EQ(tar, std::to_string(512 + 1024 + 512 + 512 + 1024) + "\n");
}

TEST_F(Payload, HeadersComeFromTheFile) {
  const std::string doc = dir_.WriteFile("kelo-dep-graph.json", "{}");
  ::chmod(doc.c_str(), 0640);
  const timespec times[2] = {{1700000000, 0}, {1700000000, 600000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), times, 0), 0);
  dir_.WriteFile(kLogFileName, "log");
  ASSERT_TRUE(preparePayload("payload.tar.gz", kPattern).has_value());
  const std::string verbose =
      RunTool({"/bin/tar", "--numeric-owner", "--full-time", "-tvzf", "payload.tar.gz"},
              dir_.path());
  EXPECT_NE(verbose.find("-rw-r----- " + std::to_string(::getuid()) + "/" +
                         std::to_string(::getgid())),
            std::string::npos)
      << verbose;
  EXPECT_EQ(testing::ReadTarGz(dir_.Join("payload.tar.gz"))[0].mtime, 1700000001);
}

TEST_F(Payload, NothingFoundStillArchivesTheLog) {
  dir_.WriteFile(kLogFileName, "only the log");
  ASSERT_TRUE(preparePayload("payload.tar.gz", kPattern).has_value());
  const auto entries = testing::ReadTarGz(dir_.Join("payload.tar.gz"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "kelo-ci-sbom.log");
  EXPECT_EQ(depGraphSummary().Collected, 0);
}

TEST_F(Payload, Failures) {
  auto missing_log = preparePayload("payload.tar.gz", kPattern);
  ASSERT_FALSE(missing_log.has_value());
  EXPECT_EQ(missing_log.error().message(),
            "failed to add kelo-ci-sbom.log to archive: stat kelo-ci-sbom.log: no such file or "
            "directory");

  dir_.WriteFile(kLogFileName, "log");
  auto bad_pattern = preparePayload("payload.tar.gz", "(unclosed");
  ASSERT_FALSE(bad_pattern.has_value());
  EXPECT_TRUE(bad_pattern.error().message().starts_with("invalid regex pattern: "));

  dir_.MakeDir("taken");
  auto not_a_file = preparePayload("taken", kPattern);
  ASSERT_FALSE(not_a_file.has_value());
  EXPECT_EQ(not_a_file.error().message(),
            "failed to create payload file: open taken: is a directory");
}

TEST(PayloadUnreadable, DirectoryAnywhereFailsTheCollection) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const int rc = testing::RunUnprivileged([&] {
    ScopedChdir cd(dir.path());
    testing::ScopedProcessLog log;
    dir.WriteFile(kLogFileName, "log");
    dir.WriteFile("a/kelo-dep-graph.json", "{}");
    const std::string locked = dir.MakeDir("b/locked");
    ::chmod(locked.c_str(), 0);
    auto r = preparePayload("payload.tar.gz", kPattern);
    if (r.has_value()) return 1;
    return r.error().message() == "failed to add dependency graph files to archive: open " +
                                      locked + ": permission denied"
               ? 0
               : 2;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kelo
