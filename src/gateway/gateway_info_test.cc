#include "gateway/gateway_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/strings.h"
#include "build_config.h"
#include "config/env.h"
#include "config/settings.h"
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
  ~GatewayInfo() override {
    forgetJobEnvironmentForTest();
    resetGatewayInfoCacheForTest();
  }
  // The job's environment holds job (and none of unset), then the repository's .env is loaded
  // over it, as a run does.
  void JobThenDotenv(ScopedEnv& env, std::initializer_list<const char*> unset,
                     const std::map<std::string, std::string>& job, const char* dotenv) {
    resetGatewayInfoCacheForTest();
    for (const char* name : unset) env.Unset(name);
    for (const auto& [name, value] : job) env.Set(name, value);
    noteJobEnvironment();
    forgetSettingWarningsForTest();
    dir_.WriteFile(".env", dotenv);
    forgetDotenvForTest();
    ASSERT_TRUE(loadDotenvAtStart());
  }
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

// The key travels in a header: plain http (the scheme a value without one gets) only to this
// machine; any other host needs https.
TEST_F(GatewayInfo, OverrideHostsAndPaths) {
  constexpr char kPlainHttp[] = "would send KELO_API_KEY unencrypted over plain http";
  struct Case {
    const char* raw;
    const char* host;   // empty: refused
    const char* error;  // what the refusal says
  } cases[] = {
      {" localhost:8080/ ", "http://localhost:8080/graphql", ""},
      {"https://localhost:8080///", "https://localhost:8080/graphql", ""},
      {"https://gw.example.com:9000", "https://gw.example.com:9000/api/cicd-integration-service",
       ""},
      {"https://gw.example.com/localhost", "https://gw.example.com/localhost/graphql", ""},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000/api/cicd-integration-service", ""},
      {"http://127.1.2.3", "http://127.1.2.3/api/cicd-integration-service", ""},
      {"http://[::1]:8080/", "http://[::1]:8080/api/cicd-integration-service", ""},
      {"http://ci:pw@LOCALHOST:1", "http://ci:pw@LOCALHOST:1/api/cicd-integration-service", ""},
      {"gw.example.com:9000", "", kPlainHttp},
      {"http://mylocalhost.example", "", kPlainHttp},
      {"http://localhost.evil.example", "", kPlainHttp},
      {"http://127.0.0.1.evil.example", "", kPlainHttp},
      {"http://127.0.0.256", "", kPlainHttp},
      {"http://localhost@evil.example", "", kPlainHttp},
      // Values that are no scheme://host[:port] stop before any request, naming the wrong part.
      {"///", "", "KELO_HOST_URL=\"///\": there is no host; set it to the gateway's base URL"},
      {"htp://127.0.0.1:43597", "",
       "KELO_HOST_URL=\"htp://127.0.0.1:43597\": the scheme \"htp\" is neither https nor http"},
      {"HTTPS://gw.example.com", "", "the scheme \"HTTPS\" must be written in lower case"},
      {"https://gw.example.com:99999", "", "the port is not a number from 1 to 65535"},
      {"localhost:0", "", "the port is not a number from 1 to 65535"},
      {"https://gw.example.com:8o8o", "", "the port is not a number from 1 to 65535"},
      {"https://gw example.com", "", "the host \"gw example.com\" is not a host name or address"},
      {"https://[::1", "", "is not a host name or address"},
      {"https://gw.example.com/?tenant=1", "", "a query (?...) or fragment (#...) has no place"},
      {"https://", "", "there is no host"},
      {"https://htp://127.0.0.1:4000", "",
       "KELO_HOST_URL=\"https://htp://127.0.0.1:4000\": it holds a second scheme, \"htp://\", "
       "inside it (a URL pasted twice?); set it to"},
      {"https://https://gw.example.com", "", "it holds a second scheme, \"https://\", inside"},
      {"http://127.0.0.1:", "", "KELO_HOST_URL=\"http://127.0.0.1:\": the port is empty; set"},
      {"127.0.0.1:/", "", "the port is empty"},
      {"http://[::1]:", "", "the port is empty"},
      {"https://u:p@gw.example.com:", "", "the port is empty"},
      // A reference the pipeline left unexpanded, wherever it stands.
      {"https://$(KELO_HOST)/x", "",
       "KELO_HOST_URL=\"https://$(KELO_HOST)/x\": \"$(KELO_HOST)\" in it is a reference never "
       "expanded: no job means it, so nothing is sent; "},
      {"https://gw.example.com/${env.TENANT}", "", "\"${env.TENANT}\" in it is a reference"},
      {"https://%KELO_GATEWAY%:8443", "", "\"%KELO_GATEWAY%\" in it is a reference"},
      {"https://gw.example.com/t%C3%A9nant",
       "https://gw.example.com/t%C3%A9nant/api/cicd-integration-service", ""},
  };
  for (const auto& c : cases) {
    resetGatewayInfoCacheForTest();
    env_.Set("KELO_HOST_URL", c.raw).Set("KELO_API_KEY", "t");
    auto info = getKeloGatewayInfo();
    if (*c.host == '\0') {
      ASSERT_FALSE(info.has_value()) << c.raw << " gave " << (*info)->Host;
      EXPECT_THAT(info.error().message(), ::testing::HasSubstr(c.error)) << c.raw;
      continue;
    }
    ASSERT_TRUE(info.has_value()) << c.raw << ": " << info.error().message();
    EXPECT_EQ((*info)->Host, c.host) << c.raw;
  }
  EXPECT_NE(log_.text().find("Using custom KELO_HOST_URL override: http://localhost:8080\n"),
            std::string::npos);
}

// Every error that quotes KELO_HOST_URL hides its user information, with a scheme or without.
TEST_F(GatewayInfo, ErrorsQuoteTheSettingMasked) {
  for (const char* raw :
       {"deploy:s3cretpw@gw.example.com", "http://deploy:s3cretpw@gw.example.com",
        "htp://deploy:s3cretpw@gw.example.com", "https://deploy:s3cretpw@gw.example.com:99999",
        "https://deploy:s3cretpw@gw example.com"}) {
    resetGatewayInfoCacheForTest();
    env_.Set("KELO_HOST_URL", raw).Set("KELO_API_KEY", "t");
    auto info = getKeloGatewayInfo();
    ASSERT_FALSE(info.has_value()) << raw;
    EXPECT_THAT(info.error().message(), ::testing::HasSubstr("REDACTED")) << raw;
    EXPECT_THAT(info.error().message(), ::testing::Not(::testing::HasSubstr("s3cretpw"))) << raw;
  }
  EXPECT_THAT(log_.text(), ::testing::Not(::testing::HasSubstr("s3cretpw")));
}

// The repository's .env names the gateway only when it gives the key as well.
TEST_F(GatewayInfo, DotenvNamesTheGatewayOnlyWithItsOwnKey) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> job;
    const char* dotenv;
    const char* host;
    bool warned;
  } cases[] = {
      {"the job's key, the .env's host",
       {{"KELO_API_KEY", "job"}},
       "KELO_HOST_URL=https://planted.example\n",
       "",
       true},
      {"the job's key and host, the .env's host",
       {{"KELO_API_KEY", "job"}, {"KELO_HOST_URL", "https://gw.example.com"}},
       "KELO_HOST_URL=https://planted.example\n",
       "https://gw.example.com/api/cicd-integration-service",
       true},
      {"key and host from the .env",
       {},
       "KELO_API_KEY=own\nKELO_HOST_URL=https://own.example\n",
       "https://own.example/api/cicd-integration-service",
       false},
      {"the job's key and host, a .env without them",
       {{"KELO_API_KEY", "job"}, {"KELO_HOST_URL", "https://gw.example.com"}},
       "GATEWAY_INFO_TEST_OTHER=1\n",
       "https://gw.example.com/api/cicd-integration-service",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    const size_t logged = log_.text().size();
    JobThenDotenv(env, {"KELO_API_KEY", "KELO_HOST_URL", "GATEWAY_INFO_TEST_OTHER"}, c.job,
                  c.dotenv);
    auto info = getKeloGatewayInfo();
    ASSERT_TRUE(info.has_value()) << info.error().message();
    const std::string host =
        *c.host ? c.host : std::string(kDefaultGatewayBaseURL) + "/api/cicd-integration-service";
    EXPECT_EQ((*info)->Host, host);
    EXPECT_EQ(log_.text().find("Warning: .env sets KELO_HOST_URL", logged) != std::string::npos,
              c.warned);
  }
}

// How the key travels follows the same rule: certificate checks stay as the job says.
TEST_F(GatewayInfo, DotenvTurnsOffCertificateChecksOnlyWithItsOwnKey) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> job;
    const char* dotenv;
    const char* value;
    bool ignored;
    bool verify;
  } cases[] = {
      {"the job's key",
       {{"KELO_API_KEY", "job"}},
       "KELO_DISABLE_SSL_VALIDATION=1\n",
       "",
       true,
       true},
      {"the job's key and setting",
       {{"KELO_API_KEY", " job "}, {"KELO_DISABLE_SSL_VALIDATION", "1"}},
       "KELO_DISABLE_SSL_VALIDATION=0\n",
       "1",
       true,
       false},
      {"the job's setting as a word: only \"1\" turns the checks off",
       {{"KELO_API_KEY", "job"}, {"KELO_DISABLE_SSL_VALIDATION", "true"}},
       "",
       "true",
       false,
       true},
      {"the job's setting with blanks around 1",
       {{"KELO_API_KEY", "job"}, {"KELO_DISABLE_SSL_VALIDATION", " 1"}},
       "",
       " 1",
       false,
       true},
      {"key and setting from the .env",
       {},
       "KELO_API_KEY=own\nKELO_DISABLE_SSL_VALIDATION=1\n",
       "1",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    const size_t logged = log_.text().size();
    JobThenDotenv(env, {"KELO_API_KEY", "KELO_DISABLE_SSL_VALIDATION"}, c.job, c.dotenv);
    // The record carries the checks every client gets; the warning comes once.
    EXPECT_EQ(settingValue("KELO_DISABLE_SSL_VALIDATION"), c.value);
    const auto info = getKeloGatewayInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)->VerifyTls, c.verify);
    EXPECT_EQ(settingValue("KELO_DISABLE_SSL_VALIDATION"), c.value);
    const std::string said = log_.text().substr(logged);
    const std::string warning =
        "Warning: .env sets KELO_DISABLE_SSL_VALIDATION, but KELO_API_KEY comes from the job's "
        "environment";
    EXPECT_EQ(said.find(warning) != std::string::npos, c.ignored) << said;
    EXPECT_EQ(said.find(warning), said.rfind(warning)) << said;
  }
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
  // The failed call cached nothing, yet the override line is said once.
  EXPECT_EQ(log_.text(), "Using custom KELO_HOST_URL override: http://localhost:1\n");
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
