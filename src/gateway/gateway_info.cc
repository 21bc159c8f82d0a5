#include "gateway/gateway_info.h"

#include <memory>

#include "base/logger.h"
#include "base/strings.h"
#include "build_config.h"
#include "config/env.h"
#include "config/masking.h"

namespace kelo {
namespace {

std::unique_ptr<KeloGatewayInfo>& Cache() {
  static auto* cache = new std::unique_ptr<KeloGatewayInfo>;
  return *cache;
}

}  // namespace

Result<const KeloGatewayInfo*> getKeloGatewayInfo() {
  if (Cache()) return Cache().get();
  const std::string raw_host = getEnvWithDotenv("KELO_HOST_URL");
  const std::string_view override_host = TrimSpace(raw_host);
  std::string base = kDefaultGatewayBaseURL;
  if (!override_host.empty()) {
    base = normalizeHost(override_host);
    Log(StrCat("Using custom KELO_HOST_URL override: ", maskUrlCredentials(base), "\n"));
  }
  const std::string host = base + (base.find("localhost") != std::string::npos
                                       ? "/graphql"
                                       : "/api/cicd-integration-service");
  if (!override_host.empty()) {
    // The endpoint path is the agent's to add: one in the override doubles it.
    const size_t authority = base.find("://");
    const size_t slash = base.find('/', authority == std::string::npos ? 0 : authority + 3);
    if (slash != std::string::npos) {
      Log(StrCat("Warning: KELO_HOST_URL already has a path (", base.substr(slash),
                 "); the agent adds its endpoint path itself, so requests go to ",
                 maskUrlCredentials(host),
                 "; set KELO_HOST_URL to the gateway's base URL (scheme, host and port)"));
    }
  }
  const std::string raw_token = getEnvWithDotenv("KELO_API_KEY");
  const std::string_view token = TrimSpace(raw_token);
  if (token.empty()) return Fail("missing KELO_API_KEY environment variable");
  Cache() = std::make_unique<KeloGatewayInfo>(KeloGatewayInfo{host, std::string(token)});
  return Cache().get();
}

std::string normalizeHost(std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.empty()) return "";
  if (v.starts_with("http://") || v.starts_with("https://")) return std::string(v);
  return StrCat("http://", v);
}

Status validate(const KeloGatewayInfo* info) {
  if (info == nullptr) return Fail("kelo gateway info is nil");
  if (info->Host.empty()) return Fail("kelo gateway host is empty");
  if (info->Token.empty()) return Fail("kelo gateway token is empty");
  return {};
}

std::string describeMasked(const KeloGatewayInfo& info) {
  return StrCat("&{Host:", maskUrlCredentials(info.Host),
                " Token:", maskSensitiveValue(info.Token), "}");
}

void resetGatewayInfoCacheForTest() { Cache().reset(); }

}  // namespace kelo
