#pragma once
// The gateway endpoint, API token and certificate checks, read once per process from
// KELO_HOST_URL, KELO_API_KEY and KELO_DISABLE_SSL_VALIDATION. Used from the main task only.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelo {

struct KeloGatewayInfo {
  std::string Host;       // full URL of the GraphQL endpoint
  std::string Token;      // raw value of the Authorization header
  bool VerifyTls = true;  // off when KELO_DISABLE_SSL_VALIDATION is on
};

// The cached record, or the settings read and the record cached on the first success. Two
// rules keep the key from leaving: KELO_HOST_URL and KELO_DISABLE_SSL_VALIDATION from the
// repository's .env are ignored unless KELO_API_KEY comes from there too (the settings table);
// and a gateway reached over plain http (an override without a scheme gets http://) must be on
// this machine, else it is an error.
Result<const KeloGatewayInfo*> getKeloGatewayInfo();
// The override as a URL of scheme (http or https, lower case), host and optional port, read by
// libcurl's own parser: an error names the part that is wrong and quotes the value with its user
// information masked. A value without a scheme is read with http://.
Status checkHostUrl(std::string_view raw);
// localhost, [::1] or an address of 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);
// Trims, drops every trailing "/", and puts "http://" in front unless the text starts with
// "http://" or "https://".
std::string normalizeHost(std::string_view raw);
Status validate(const KeloGatewayInfo* info);
// "&{Host:... Token:...}" with the token masked and URL credentials in the host masked.
std::string describeMasked(const KeloGatewayInfo& info);

// Forgets the cached record (tests only).
void resetGatewayInfoCacheForTest();

}  // namespace kelo
