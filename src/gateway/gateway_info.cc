#include "gateway/gateway_info.h"

#include <curl/curl.h>

#include <memory>

#include "base/logger.h"
#include "base/strings.h"
#include "base/warn.h"
#include "build_config.h"
#include "ci/meant_values.h"
#include "config/env.h"
#include "config/masking.h"
#include "config/settings.h"

namespace kelo {
namespace {

std::unique_ptr<KeloGatewayInfo>& Cache() {
  static auto* cache = new std::unique_ptr<KeloGatewayInfo>;
  return *cache;
}

// The host of an http(s) URL, without user information and port; "" when it has none.
std::string_view UrlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

bool& OverrideSaid() {
  static bool said = false;
  return said;
}

// The setting as errors quote it: user information masked, with or without a scheme.
std::string MaskedSetting(std::string_view raw) {
  if (raw.find("://") != std::string_view::npos) return maskUrlCredentials(raw);
  const std::string masked = maskUrlCredentials(StrCat("x://", raw));
  return masked.substr(4);
}

}  // namespace

Status checkHostUrl(std::string_view raw) {
  const std::string_view value = TrimSpace(raw);
  const std::string quoted = StrCat("KELO_HOST_URL=", Quote(MaskedSetting(value)));
  const std::string fix =
      "; set it to the gateway's base URL, https://host[:port] (http:// only for a gateway on "
      "this machine)";
  // https://$(KELO_HOST)/x would go to a host no job means, or fail as one that does not exist.
  if (const std::string_view ref = unexpandedReferenceIn(value); !ref.empty()) {
    return Fail(
        StrCat(quoted, ": ", Quote(ref),
               " in it is a reference never expanded: no job means it, so nothing is sent; ",
               unmeantValueFix("KELO_HOST_URL")));
  }
  if (const size_t sep = value.find("://"); sep != std::string_view::npos) {
    if (value.find_first_not_of('/', sep + 3) == std::string_view::npos) {
      return Fail(StrCat(quoted, ": there is no host", fix));
    }
    const std::string_view scheme = value.substr(0, sep);
    if (scheme != "http" && scheme != "https") {
      const bool upper = EqualFoldAscii(scheme, "http") || EqualFoldAscii(scheme, "https");
      return Fail(StrCat(quoted, ": the scheme ", Quote(scheme),
                         upper ? " must be written in lower case" : " is neither https nor http",
                         fix));
    }
  }
  const std::string url = normalizeHost(value);
  const size_t sep = url.find("://");
  if (url.empty() || sep == std::string::npos || sep + 3 == url.size()) {
    return Fail(StrCat(quoted, ": there is no host", fix));
  }
  // A URL pasted behind another's scheme (https://htp://host) would read as host "htp" with an
  // empty port and a path: say what is wrong instead.
  if (const size_t second = url.find("://", sep + 3); second != std::string::npos) {
    const size_t start = url.find_last_of(":/@", second - 1);
    const std::string_view scheme =
        std::string_view(url).substr(start == std::string::npos ? 0 : start + 1,
                                     second - (start == std::string::npos ? 0 : start + 1));
    return Fail(StrCat(quoted, ": it holds a second scheme, ", Quote(StrCat(scheme, "://")),
                       ", inside it (a URL pasted twice?)", fix));
  }
  const std::string_view authority =
      std::string_view(url).substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
  if (authority.ends_with(':')) return Fail(StrCat(quoted, ": the port is empty", fix));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return Fail("out of memory");
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    std::string part;
    switch (rc) {
      case CURLUE_BAD_PORT_NUMBER:
        part = "the port is not a number from 1 to 65535";
        break;
      case CURLUE_NO_HOST:
        part = "there is no host";
        break;
      case CURLUE_BAD_HOSTNAME:
      case CURLUE_BAD_IPV6:
      case CURLUE_MALFORMED_INPUT:
        part = StrCat("the host ", Quote(UrlHost(MaskedSetting(url))),
                      " is not a host name or address");
        break;
      case CURLUE_BAD_LOGIN:
      case CURLUE_BAD_USER:
      case CURLUE_BAD_PASSWORD:
        part = "the user information before \"@\" is not valid";
        break;
      default:
        part = StrCat("it is not a URL (", curl_url_strerror(rc), ")");
    }
    return Fail(StrCat(quoted, ": ", part, fix));
  }
  const auto has = [&](CURLUPart which) {
    char* text = nullptr;
    const bool present = curl_url_get(u.get(), which, &text, 0) == CURLUE_OK && text != nullptr;
    curl_free(text);
    return present;
  };
  char* port = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr &&
      std::string_view(port) == "0") {
    curl_free(port);
    return Fail(StrCat(quoted, ": the port is not a number from 1 to 65535", fix));
  }
  curl_free(port);
  if (has(CURLUPART_QUERY) || has(CURLUPART_FRAGMENT)) {
    return Fail(StrCat(quoted, ": a query (?...) or fragment (#...) has no place in it", fix));
  }
  return {};
}

bool isLoopbackHost(std::string_view host) {
  if (EqualFoldAscii(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8, as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (size_t start = 0; start <= host.size();) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

Result<const KeloGatewayInfo*> getKeloGatewayInfo() {
  if (Cache()) return Cache().get();
  // Where and how the key travels is the job's to say while the key is the job's (the settings
  // table); every client gets the certificate checks read here.
  const std::string raw_token = settingValue("KELO_API_KEY");
  const std::string raw_host = settingValue("KELO_HOST_URL");
  const std::string_view override_host = TrimSpace(raw_host);
  std::string base = kDefaultGatewayBaseURL;
  if (!override_host.empty()) {
    // Parsed as the HTTP client will read it, before any request goes out.
    if (auto parsed = checkHostUrl(override_host); !parsed) return Fail(parsed.error());
    base = normalizeHost(override_host);
    // Said once, though a call that fails (no key) leaves nothing cached and is repeated.
    if (!OverrideSaid()) {
      Log(StrCat("Using custom KELO_HOST_URL override: ", maskUrlCredentials(base), "\n"));
    }
    OverrideSaid() = true;
    // The key travels in a header: in the clear over plain http, which is for this machine only.
    if (base.starts_with("http://") && !isLoopbackHost(UrlHost(base))) {
      return Fail(StrCat("KELO_HOST_URL=", Quote(MaskedSetting(override_host)),
                         " would send KELO_API_KEY unencrypted over plain http (the scheme a ",
                         "value without one gets); write the gateway's URL with https:// in ",
                         "front (lower case). Plain http is only for a gateway on this machine ",
                         "(localhost, 127.0.0.1, [::1])"));
    }
  }
  const std::string host =
      base +
      (base.find("localhost") != std::string::npos ? "/graphql" : "/api/cicd-integration-service");
  if (!override_host.empty()) {
    // The endpoint path is the agent's to add: one in the override doubles it.
    const size_t authority = base.find("://");
    const size_t slash = base.find('/', authority == std::string::npos ? 0 : authority + 3);
    if (slash != std::string::npos) {
      Warn(StrCat("KELO_HOST_URL already has a path (", base.substr(slash),
                  "); the agent adds its endpoint path itself, so requests go to ",
                  maskUrlCredentials(host),
                  "; set KELO_HOST_URL to the gateway's base URL (scheme, host and port)"));
    }
  }
  const std::string_view token = TrimSpace(raw_token);
  if (token.empty()) return Fail("missing KELO_API_KEY environment variable");
  Cache() = std::make_unique<KeloGatewayInfo>(
      KeloGatewayInfo{host, std::string(token), !settingIsOn("KELO_DISABLE_SSL_VALIDATION")});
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
  return StrCat("&{Host:", maskUrlCredentials(info.Host), " Token:", maskSensitiveValue(info.Token),
                "}");
}

void resetGatewayInfoCacheForTest() {
  Cache().reset();
  OverrideSaid() = false;
}

}  // namespace kelo
