#include "config/env.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "config/process_values.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::TempDir;

TEST(EnvLookup, ValueFallsBackToDotenvAndSetsTheVariable) {
  TempDir dir;
  dir.WriteFile(".env", "KELO_T_A=from-file\n");
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Unset("KELO_T_A");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "from-file");
  EXPECT_EQ(lookupEnv("KELO_T_A"), "from-file");
}

TEST(EnvLookup, EmptyVariableIsLeftAloneByTheFallback) {
  TempDir dir;
  dir.WriteFile(".env", "KELO_T_A=from-file\n");
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Set("KELO_T_A", "");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "");
  const EnvLookup l = getEnvWithDotenvLookup("KELO_T_A");
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.value, "");
}

TEST(EnvLookup, NoDotenvMeansMissing) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Unset("KELO_T_A");
  EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "");
  EXPECT_FALSE(getEnvWithDotenvLookup("KELO_T_A").present);
}

TEST(EnvLookup, BrokenDotenvSetsNothing) {
  for (const char* broken : {"BAD-NAME=2\n", "FOO BAR=2\n"}) {
    TempDir dir;
    dir.WriteFile(".env", std::string("KELO_T_A=1\n") + broken);
    ScopedChdir cd(dir.path());
    ScopedEnv env;
    env.Unset("KELO_T_A").Unset("FOO BAR");
    EXPECT_EQ(getEnvWithDotenv("KELO_T_A"), "") << broken;
    EXPECT_FALSE(lookupEnv("KELO_T_A").has_value()) << broken;
    EXPECT_FALSE(loadDotenv(".env", true).has_value()) << broken;
    EXPECT_FALSE(lookupEnv("FOO BAR").has_value()) << broken;
  }
}

TEST(EnvLookup, DotenvThatCannotBeReadIsAnError) {
  TempDir dir;
  dir.MakeDir(".env");
  ScopedChdir cd(dir.path());
  auto loaded = loadDotenv(".env", true);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "read .env: is a directory");
  EXPECT_EQ(loadDotenv("missing.env", true).error().message(),
            "open missing.env: no such file or directory");
}

TEST(EnvLookup, LoadWithAndWithoutOverride) {
  TempDir dir;
  dir.WriteFile(".env", "KELO_T_A=file\nKELO_T_B=file\n");
  ScopedChdir cd(dir.path());
  ScopedEnv env;
  env.Set("KELO_T_A", "env").Unset("KELO_T_B");
  ASSERT_TRUE(loadDotenv(".env", false).has_value());
  EXPECT_EQ(lookupEnv("KELO_T_A"), "env");
  EXPECT_EQ(lookupEnv("KELO_T_B"), "file");
  ASSERT_TRUE(loadDotenv(".env", true).has_value());
  EXPECT_EQ(lookupEnv("KELO_T_A"), "file");
}

TEST(ProcessValues, CorrelationIdIsV4Uuid) {
  const std::string& id = correlationID();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(id, correlationID());
}

}  // namespace
}  // namespace kelo
