#include "gateway/gateway_info.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::ScopedProcessLog;
using testing::TempDir;

class GatewayInfo : public ::testing::Test {
 protected:
  GatewayInfo() : cd_(dir_.path()) {
    resetGatewayInfoCacheForTest();
    env_.Unset("KELO_HOST_URL").Unset("KELO_API_KEY");
  }
  ~GatewayInfo() override { resetGatewayInfoCacheForTest(); }
  TempDir dir_;
  ScopedChdir cd_;
  ScopedEnv env_;
  ScopedProcessLog log_;
};

TEST_F(GatewayInfo, DefaultHostAndTrimmedToken) {
  env_.Set("KELO_API_KEY", "  tok \n");
  auto info = getKeloGatewayInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)->Host, std::string(kDefaultGatewayBaseURL) + "/api/cicd-integration-service");
  EXPECT_TRUE(std::string(kDefaultGatewayBaseURL).starts_with("https://"));
  EXPECT_EQ((*info)->Token, "tok");
  EXPECT_EQ(log_.text(), "");
}

TEST_F(GatewayInfo, OverrideHostsAndPaths) {
  struct Case {
    const char* raw;
    const char* host;
  } cases[] = {
      {" localhost:8080/ ", "http://localhost:8080/graphql"},
      {"https://localhost:8080///", "https://localhost:8080/graphql"},
      {"gw.example.com:9000", "http://gw.example.com:9000/api/cicd-integration-service"},
      {"http://mylocalhost.example", "http://mylocalhost.example/graphql"},
      {"https://gw.example.com/localhost", "https://gw.example.com/localhost/graphql"},
      {"HTTPS://gw.example.com", "http://HTTPS://gw.example.com/api/cicd-integration-service"},
      {"///", "/api/cicd-integration-service"},
  };
  for (const auto& c : cases) {
    resetGatewayInfoCacheForTest();
    env_.Set("KELO_HOST_URL", c.raw).Set("KELO_API_KEY", "t");
    auto info = getKeloGatewayInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)->Host, c.host) << c.raw;
  }
  EXPECT_NE(log_.text().find("Using custom KELO_HOST_URL override: http://localhost:8080\n"),
            std::string::npos);
}

TEST_F(GatewayInfo, OverrideLineHidesTheUserInformation) {
  env_.Set("KELO_HOST_URL", "https://gw-user:override-pass-1234@gw.example.com/")
      .Set("KELO_API_KEY", "t");
  ASSERT_TRUE(getKeloGatewayInfo().has_value());
  EXPECT_EQ(log_.text(), "Using custom KELO_HOST_URL override: https://REDACTED@gw.example.com\n");
}

TEST_F(GatewayInfo, MissingTokenIsNotCachedAndCacheHoldsLaterChanges) {
  env_.Set("KELO_HOST_URL", "localhost:1").Set("KELO_API_KEY", "   ");
  auto first = getKeloGatewayInfo();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "missing KELO_API_KEY environment variable");
  env_.Set("KELO_API_KEY", "tok");
  auto second = getKeloGatewayInfo();
  ASSERT_TRUE(second.has_value());
  // The override line is written by both calls: the failed one cached nothing.
  EXPECT_EQ(log_.text(), "Using custom KELO_HOST_URL override: http://localhost:1\n"
                         "Using custom KELO_HOST_URL override: http://localhost:1\n");
  env_.Set("KELO_API_KEY", "other").Set("KELO_HOST_URL", "elsewhere");
  auto third = getKeloGatewayInfo();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, *second);
  EXPECT_EQ((*third)->Token, "tok");
}

TEST_F(GatewayInfo, TokenFromDotenv) {
  dir_.WriteFile(".env", "KELO_API_KEY=from-file\n");
  auto info = getKeloGatewayInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)->Token, "from-file");
}

TEST(GatewayInfoValidate, Precedence) {
  EXPECT_EQ(validate(static_cast<const KeloGatewayInfo*>(nullptr)).error().message(),
            "kelo gateway info is nil");
  KeloGatewayInfo empty;
  EXPECT_EQ(validate(&empty).error().message(), "kelo gateway host is empty");
  KeloGatewayInfo no_token{"h", ""};
  EXPECT_EQ(validate(&no_token).error().message(), "kelo gateway token is empty");
  KeloGatewayInfo ok{"h", "t"};
  EXPECT_TRUE(validate(&ok).has_value());
}

TEST(GatewayInfoDescribe, NeverShowsTheToken) {
  const KeloGatewayInfo info{"https://u:password1234567@h/graphql", "tok_0123456789abcdef"};
  const std::string text = describeMasked(info);
  EXPECT_EQ(text, "&{Host:https://REDACTED@h/graphql Token:REDACTED(20 bytes)}");
  EXPECT_EQ(text.find("234567"), std::string::npos);
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(text.find("tok_0"), std::string::npos);
}

}  // namespace
}  // namespace kelo
