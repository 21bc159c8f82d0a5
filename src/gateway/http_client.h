#pragma once
// The HTTP client of every gateway call: libcurl behind a small transport seam, fixed
// connection timeouts, the job's proxy, HTTP/1.1 only, and authTransport stamping the
// authentication and tracing headers. A client belongs to one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gateway/call_context.h"

namespace kelo {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;
  // Not owned: every attempt sends the caller's buffer from its first byte.
  std::string_view body;
  // The exchange is aborted when the context becomes done; may be null.
  CallContext* ctx = nullptr;

  // Sets name to value, replacing every header of the same name (compared without case).
  void SetHeader(std::string_view name, std::string_view value);
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  // Set when the body broke off after the status and headers had arrived.
  std::optional<Error> body_error;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Fails with "<Method> \"<url>\": <cause>" when no response arrived.
  virtual Result<HttpResponse> RoundTrip(HttpRequest& request) = 0;
};

// Stamps Authorization (the raw token), Accept, X-Apollo-Operation-Name and
// Kelo-Correlation-Id on every request, then hands it on; failures pass through unchanged.
class authTransport : public HttpTransport {
 public:
  authTransport(std::string token, std::unique_ptr<HttpTransport> transport)
      : token_(std::move(token)), transport_(std::move(transport)) {}
  Result<HttpResponse> RoundTrip(HttpRequest& request) override;

 private:
  std::string token_;
  std::unique_ptr<HttpTransport> transport_;
};

class HTTPClient {
 public:
  explicit HTTPClient(std::unique_ptr<HttpTransport> transport)
      : transport_(std::move(transport)) {}
  Result<HttpResponse> Do(HttpRequest& request) { return transport_->RoundTrip(request); }

 private:
  std::unique_ptr<HttpTransport> transport_;
};

// A client with its own connections (never shared with another client). Certificate checks are
// off only when verify_tls is false (KeloGatewayInfo::VerifyTls), which logs a warning per
// client.
std::unique_ptr<HTTPClient> newHTTPClient(const std::string& token, bool verify_tls);

// The proxy a request to url goes through, and the hosts that go direct, as libcurl would read
// them from the job's environment (https_proxy, all_proxy, no_proxy, ...), never from .env.
// Empty: none. Each request passes them to libcurl, which then reads no variable itself.
struct ProxyRoute {
  std::string proxy;
  std::string no_proxy;
};
ProxyRoute jobProxyRoute(std::string_view url);

// Initialises libcurl and its TLS library once per process. OpenSSL reads OPENSSL_CONF (and with
// it the modules to load) and libcurl SSLKEYLOGFILE here, from the process environment, which
// stays the job's: the repository's .env is never applied to it.
void initHttpLibrary();

// The libcurl transport with the agent's connection settings.
std::unique_ptr<HttpTransport> newCurlTransport(bool verify_tls);

// Error texts carry at most this much of a response body: a gateway's error page must not
// flood the log, the run report or memory.
inline constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
// body itself when it fits, else its first kMaxErrorBodyBytes and "... (N bytes in all)".
std::string clipErrorBody(std::string_view body);

// "content-type" -> "Content-Type": first letter and each letter after "-" upper case.
std::string CanonicalHeaderKey(std::string_view name);

struct TrustRoots {
  std::string ca_file;
  std::string ca_dir;
};
// SSL_CERT_FILE / SSL_CERT_DIR when either is set (by the settings table: the job's own while
// the key is the job's), else the first bundle file and the first
// certificate directory of the usual distributions that exist here.
TrustRoots findTrustRoots();

}  // namespace kelo
