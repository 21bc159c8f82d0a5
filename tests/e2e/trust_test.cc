// A hostile repository and the secrets a run is given: a committed link never redirects a write
// and is never removed, and no secret reaches standard output or the uploaded log in the clear.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/agent_runner.h"
#include "support/dev_gateway.h"
#include "support/fake_gradle.h"
#include "support/jobs.h"
#include "support/test_support.h"

namespace kelo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string LinkTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

std::string Sh(const std::string& dir, const std::string& command) {
  const std::string out_file = dir + "/../sh-out";
  const int rc =
      std::system(("cd '" + dir + "' && (" + command + ") >'" + out_file + "' 2>&1").c_str());
  std::string out = ReadFile(out_file);
  ::unlink(out_file.c_str());
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

struct LinkCase {
  const char* name;
  const char* mode;  // KELO_GRADLE_MODE
  const char* link;  // committed below the repository, pointing outside it
  int exit_code;
  std::vector<std::string> lines;  // each stands in standard output
  size_t uploaded_docs;            // documents in the archive
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class RealGradleCommittedLinks : public ::testing::TestWithParam<LinkCase> {};

// A two-project build that commits a link where a file of the run's own goes, pointing at a file
// outside the repository: the file outside keeps its bytes, the link stays, and nothing of the
// run is left for git to see.
TEST_P(RealGradleCommittedLinks, NeitherWrittenThroughNorRemoved) {
  const LinkCase& c = GetParam();
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw;
  TempDir tmp;
  const std::string root = tmp.Join("repo");
  std::filesystem::copy(std::string(KELO_SOURCE_DIR) + "/tests/fixtures/gradle-multi", root,
                        std::filesystem::copy_options::recursive);
  tmp.WriteFile("outside/target", "not the agent's\n");
  const std::string target = tmp.Join("outside/target");
  ASSERT_EQ(::symlink(target.c_str(), (root + "/" + c.link).c_str()), 0);
  // Gradle's own caches are no concern here.
  tmp.WriteFile("repo/.gitignore", ".gradle/\nbuild/\n");
  Sh(root,
     "git init -q && git add -A && git -c user.name=t -c user.email=t@example.com "
     "commit -qm fixture");

  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},      {"HOME", tmp.path()},
      {"KELO_GENERIC_CI", ""},        {"KELO_REPO_ID", "multi"},
      {"KELO_SOURCE_BRANCH", "main"}, {"KELO_COMMIT_SHA", "c0ffee"},
      {"KELO_GRADLE_MODE", c.mode},   {"KELO_API_KEY", gw.token()},
      {"KELO_HOST_URL", gw.BaseUrl()}};
  const AgentResult r = RunAgent(root, env, std::chrono::seconds(300));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line)) << r.out;

  EXPECT_EQ(ReadFile(target), "not the agent's\n");
  EXPECT_EQ(LinkTarget(root + "/" + c.link), target);
  EXPECT_EQ(Sh(root, "git status --porcelain --ignored=no"), "");
  size_t docs = 0;
  for (const ArchiveEntry& entry : gw.Uploaded()) {
    docs += entry.name.ends_with("kelo-dep-graph.json");
  }
  EXPECT_EQ(docs, c.uploaded_docs);
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, RealGradleCommittedLinks,
    ::testing::Values(
        LinkCase{"DocumentInFileMode",
                 "file",
                 "app/kelo-dep-graph.json",
                 0,
                 {"refusing to write through a symbolic link: ", "Successful: 2\nFailed: 1\n",
                  "  app/build.gradle: exit status 1\n"},
                 2},
        LinkCase{"DocumentInBuildMode",
                 "build",
                 "app/kelo-dep-graph.json",
                 0,
                 {"Successful: 2\nFailed: 1\n",
                  "  app/build.gradle: refusing to write through a symbolic link: "},
                 2},
        // The init script is written before any Gradle run: the run ends there.
        LinkCase{"InitScript",
                 "file",
                 "keloinit.gradle",
                 7,
                 {"Failed to drop embedded file: ",
                  "/keloinit.gradle already exists (a symbolic link): the agent writes its own "
                  "keloinit.gradle there"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Secrets given every way a run takes them, debug on, a .env with a typo on a secret's line: not
// five bytes of any of them in standard output, standard error or what is uploaded.
TEST(SecretsStayMasked, InTheOutputAndTheUploadedLog) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway gw("tk7Hq2Lm9Vx");
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  const std::string dotenv_secret = "hUn7eR2hUn7eR2";
  repo.AddFile(".env", "KELO_SOURCE_BRANCH=main\nDB_PASSWORD " + dotenv_secret + "\n");
  const std::map<std::string, std::string> secrets = {{"KELO_API_KEY", gw.token()},
                                                      {"GH_PAT", "ghp_Vb6Tq0815Yw"},
                                                      {"NEXUS_PASS", "nxp9Zr2718W"},
                                                      {"GPG_PASSPHRASE", "Cq4-Hx7-Bz2-Ln5"},
                                                      {"AWS_SECRET_ACCESS_KEY", "aWs/Sq3+Ky7/99"}};
  JobEnv env = GenericJob(
      gw, {{"KELO_GIT_URL", "https://ci:gQ9v7Xk2mZ@git.example.com/shop/demo.git"},
           {"KELO_CI_SBOM_DEBUG", "1"},
           {"KELO_GRADLE_OPTIONS",
            "--offline -PnexusPassword=nxS3cr9Kq4711 -Dsigning.password='Jk8 Rt5 31415'"}});
  for (const auto& [name, value] : secrets) env[name] = value;
  const AgentResult r = RunAgent(repo.root(), env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // What the run shows instead.
  EXPECT_THAT(r.out, HasSubstr("Warning: failed to load .env file: line 2: unexpected character "
                               "in variable name\n"));
  EXPECT_THAT(r.out, HasSubstr("\nGH_PAT=REDACTED(15 bytes)\n"));
  EXPECT_THAT(r.out, HasSubstr(" -PnexusPassword=REDACTED(13 bytes) "));
  // The child still gets the real values.
  const auto calls = repo.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back().args, ::testing::Contains("-PnexusPassword=nxS3cr9Kq4711"));

  std::string uploaded;
  for (const ArchiveEntry& entry : gw.Uploaded()) uploaded += entry.content;
  ASSERT_THAT(uploaded, HasSubstr("BEGIN ENV VARS"));
  std::vector<std::string> all = {dotenv_secret, "gQ9v7Xk2mZ", "nxS3cr9Kq4711", "Jk8 Rt5 31415"};
  for (const auto& [name, value] : secrets) all.push_back(value);
  for (const std::string& secret : all) {
    for (const auto& [where, text] : {std::pair{"stdout", r.out}, std::pair{"stderr", r.err},
                                      std::pair{"uploaded", uploaded}}) {
      EXPECT_EQ(SecretRunIn(text, secret), "") << secret << " in " << where;
    }
  }
}

// A repository's .env that names another gateway does not get the job's key: the run talks to
// the job's gateway only, and says why. The gateway the .env names receives nothing.
TEST(SecretsStayMasked, TheRepositorysEnvCannotSendTheJobsKeyElsewhere) {
  ASSERT_TRUE(DevGateway::Available()) << "run scripts/install-deps.sh";
  DevGateway job_gateway("jobKey7Vq2");
  DevGateway planted("other-token");
  FakeGradleRepo repo;
  repo.AddBuildFile("build.gradle");
  repo.AddFile(".env", "KELO_HOST_URL=" + planted.BaseUrl() + "\n");
  const AgentResult r = RunAgent(repo.root(), GenericJob(job_gateway));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Warning: .env sets KELO_HOST_URL, but KELO_API_KEY comes from the "
                               "job's environment: ignored, since the key goes only to the "
                               "gateway the job's environment names; set KELO_HOST_URL in the "
                               "job's environment\n"));
  EXPECT_EQ(job_gateway.Requests().size(), 4u);
  EXPECT_THAT(planted.Requests(), IsEmpty());
}

}  // namespace
}  // namespace kelo::testing
