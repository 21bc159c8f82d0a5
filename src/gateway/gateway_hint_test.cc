#include "gateway/gateway_hint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char kUrl[] = "https://user:pw@gw.example.com/api/cicd-integration-service";

TEST(GatewayFailureHint, RefusedKeyWebPageOrUntrustedCertificate) {
  const Error any("x");
  const std::string refused =
      gatewayFailureHint(kUrl, FailedAnswer{403, "application/json", "{}"}, any);
  EXPECT_THAT(refused, StartsWith("Hint: the gateway at https://REDACTED@gw.example.com/api/"
                                  "cicd-integration-service refused the API key (status 403)"));
  EXPECT_THAT(refused, Not(HasSubstr("pw")));

  const std::string page = gatewayFailureHint(
      kUrl, FailedAnswer{200, "", "\n<html>\r\n\t<b>\"x\"</b>\x01" + std::string(200, 'y')}, any);
  EXPECT_THAT(page, HasSubstr(" answered status 200 with no content type, not the gateway's "
                              "JSON: \"<html> <b>\\\"x\\\"</b>\\x01yyy"));
  EXPECT_THAT(page, HasSubstr("yyy...\"; check that KELO_HOST_URL"));

  EXPECT_THAT(gatewayFailureHint(
                  kUrl, std::nullopt,
                  Error("Post \"https://gw\": SSL certificate problem: self-signed certificate")),
              HasSubstr("set SSL_CERT_FILE"));
}

TEST(GatewayFailureHint, NothingToAddForOtherFailures) {
  EXPECT_EQ(gatewayFailureHint(kUrl, FailedAnswer{500, "application/json", "{}"}, Error("x")), "");
  EXPECT_EQ(gatewayFailureHint(kUrl, std::nullopt, Error("connection refused")), "");
}

}  // namespace
}  // namespace kelo
