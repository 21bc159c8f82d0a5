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
  EXPECT_EQ(gatewayFailureHint(kUrl, std::nullopt, Error("Operation timed out after 10000 ms")),
            "");
}

// As libcurl words a refused connection, in its older and newer forms.
TEST(GatewayFailureHint, NothingListening) {
  for (const char* message :
       {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
        "Failed to connect to gw.example.com port 443 after 3 ms: Connection refused"}) {
    EXPECT_EQ(gatewayFailureHint(kUrl, std::nullopt, Error(message)),
              "Hint: nothing accepts connections at https://REDACTED@gw.example.com/api/"
              "cicd-integration-service: check the host and port in KELO_HOST_URL and that the "
              "gateway is up; a job that must go through a proxy sets https_proxy")
        << message;
  }
}

}  // namespace
}  // namespace kelo
