#include "gateway/http_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/logger.h"
#include "base/strings.h"
#include "build_config.h"
#include "config/env.h"
#include "config/masking.h"
#include "config/process_values.h"
#include "config/settings.h"
#include "gateway/gateway_info.h"

namespace kelo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(5);
constexpr auto kResponseHeaderTimeout = std::chrono::seconds(15);
// libcurl's own connect limit only backs up the per-phase limits kept in OnProgress, which runs
// about once a second while nothing moves; it must never fire first.
constexpr auto kConnectLimitMargin = std::chrono::seconds(2);
constexpr long kIdleConnectionSeconds = 30;

bool IsFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct CurlHandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One easy handle per transport: its connection cache is the transport's own pool.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(bool verify_tls) : verify_tls_(verify_tls) {
    initHttpLibrary();
    handle_.reset(curl_easy_init());
  }

  Result<HttpResponse> RoundTrip(HttpRequest& request) override;

 private:
  // State of one exchange, seen by libcurl's callbacks.
  struct Exchange {
    CURL* handle = nullptr;
    CallContext* ctx = nullptr;
    bool https = false;
    Clock::time_point start;
    std::optional<Clock::time_point> tls_started_at;
    std::optional<Clock::time_point> request_sent_at;
    bool headers_done = false;
    std::optional<Error> abort_reason;
    HttpResponse response;
  };

  static size_t OnHeader(char* data, size_t size, size_t n, void* user);
  static size_t OnBody(char* data, size_t size, size_t n, void* user);
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);
  static CURLcode OnTlsStart(CURL* handle, void* ssl_ctx, void* user);

  bool verify_tls_;
  std::unique_ptr<CURL, CurlHandleDeleter> handle_;
};

size_t CurlTransport::OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    ex->response.headers.clear();
    const size_t sp = line.find(' ');
    ex->response.status = sp == std::string_view::npos ? 0 : std::atoi(line.data() + sp + 1);
    return size * n;
  }
  std::string_view trimmed = TrimSpace(line);
  if (trimmed.empty()) {
    if (ex->response.status >= 200) ex->headers_done = true;
    return size * n;
  }
  const size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    ex->response.headers.push_back({CanonicalHeaderKey(trimmed.substr(0, colon)),
                                    std::string(TrimSpace(trimmed.substr(colon + 1)))});
  }
  return size * n;
}

size_t CurlTransport::OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->response.body.append(data, size * n);
  return size * n;
}

int CurlTransport::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal,
                              curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->ctx != nullptr) {
    if (auto err = ex->ctx->Err()) {
      ex->abort_reason = *err;
      return 1;
    }
  }
  const auto now = Clock::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0) {
    // Still setting up the connection: name resolution and TCP first, then TLS.
    if (!ex->tls_started_at) {
      if (now - ex->start > kConnectTimeout) {
        ex->abort_reason = Error("dial tcp: i/o timeout");
        return 1;
      }
    } else if (now - *ex->tls_started_at > kTlsHandshakeTimeout) {
      ex->abort_reason = Error("net/http: TLS handshake timeout");
      return 1;
    }
    return 0;
  }
  if (ex->headers_done) return 0;
  // The response headers must follow the end of the request body within the limit.
  if (!ex->request_sent_at && ulnow >= ultotal) ex->request_sent_at = now;
  if (ex->request_sent_at && now - *ex->request_sent_at > kResponseHeaderTimeout) {
    ex->abort_reason = Error("net/http: timeout awaiting response headers");
    return 1;
  }
  return 0;
}

// libcurl's connect timer covers TCP and TLS together and is set only once both are done; the
// TLS context is made when TCP has connected and the handshake begins, which starts that phase.
CURLcode CurlTransport::OnTlsStart(CURL*, void*, void* user) {
  static_cast<Exchange*>(user)->tls_started_at = Clock::now();
  return CURLE_OK;
}

Result<HttpResponse> CurlTransport::RoundTrip(HttpRequest& request) {
  // Error texts reach the log and the run report: credentials in the URL never go with them.
  const std::string what =
      StrCat(request.method.substr(0, 1), ToLowerAscii(std::string_view(request.method).substr(1)),
             " ", Quote(maskUrlCredentials(request.url)));
  if (!handle_) return FailWrap(what, Error("cannot create a curl handle"));
  if (request.ctx != nullptr) {
    if (auto err = request.ctx->Err()) return FailWrap(what, *err);
  }
  CURL* h = handle_.get();
  curl_easy_reset(h);  // keeps the live connections of this handle

  Exchange ex;
  ex.handle = h;
  ex.ctx = request.ctx;
  ex.https = ToLowerAscii(request.url).starts_with("https://");
  ex.start = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::vector<HttpHeader> headers = request.headers;
  std::stable_sort(headers.begin(), headers.end(),
                   [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; });
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& hd : headers) add(StrCat(CanonicalHeaderKey(hd.name), ": ", hd.value));
  add("Expect:");  // no request of ours waits for an interim 100-continue

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, StrCat("kelo-ci-sbom/", kBuildVersion).c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Set even when empty: libcurl then reads no proxy variable of the process itself.
  const ProxyRoute route = jobProxyRoute(request.url);
  curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, route.no_proxy.c_str());
  // The proxy's answer to CONNECT is not the gateway's: a refusal fails the request.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  // TCP and TLS together; each phase has its own 5 s limit in OnProgress.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<milliseconds>(
                                         kConnectTimeout + kConnectLimitMargin +
                                         (ex.https ? kTlsHandshakeTimeout : Clock::duration{}))
                                         .count()));
  if (request.ctx != nullptr) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(request.ctx->deadline() - ex.start).count();
    // A little past the deadline, so that the context is done when libcurl gives up.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 0) + 5));
  }
  if (ex.https) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_tls_ ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_tls_ ? 2L : 0L);
    const TrustRoots roots = findTrustRoots();
    if (!roots.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, roots.ca_file.c_str());
    if (!roots.ca_dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, roots.ca_dir.c_str());
    // Supported by the OpenSSL backend of both our builds; without it the TCP limit would span
    // the TLS handshake as well.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlTransport::OnTlsStart);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ex);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlTransport::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlTransport::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  const CURLcode rc = curl_easy_perform(h);
  // The request must not point at this call's buffers once it returns.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK) return std::move(ex.response);

  Error cause("");
  if (ex.abort_reason) {
    cause = *ex.abort_reason;
  } else if (auto err = request.ctx ? request.ctx->Err() : std::nullopt;
             err && rc == CURLE_OPERATION_TIMEDOUT) {
    cause = *err;
  } else {
    cause = Error(errbuf[0] != '\0' ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(rc));
    // A proxy the job set is named, so that a refusal is not taken for the gateway's. libcurl
    // reads a proxy without a scheme as http://, and so it is shown, its credentials masked.
    if (!route.proxy.empty()) {
      const std::string proxy = route.proxy.find("://") == std::string::npos
                                    ? StrCat("http://", route.proxy)
                                    : route.proxy;
      cause = Error(
          StrCat(cause.message(), " (through the job's proxy ", maskUrlCredentials(proxy), ")"));
    }
  }
  if (ex.headers_done) {
    ex.response.body_error = cause;
    return std::move(ex.response);
  }
  return FailWrap(what, cause);
}

}  // namespace

void HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return EqualFoldAscii(h.name, name); });
  headers.push_back({std::string(name), std::string(value)});
}

std::string clipErrorBody(std::string_view body) {
  if (body.size() <= kMaxErrorBodyBytes) return std::string(body);
  return StrCat(body.substr(0, kMaxErrorBodyBytes), "... (", body.size(), " bytes in all)");
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void initHttpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TrustRoots findTrustRoots() {
  TrustRoots roots;
  const std::string file = settingValue("SSL_CERT_FILE");
  const std::string dir = settingValue("SSL_CERT_DIR");
  if (!file.empty() || !dir.empty()) {
    roots.ca_file = file;
    roots.ca_dir = dir;
    return roots;
  }
  static constexpr const char* kFiles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
      "/etc/ssl/ca-bundle.pem",                             // SUSE
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  static constexpr const char* kDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
  for (const char* f : kFiles) {
    if (IsFile(f)) {
      roots.ca_file = f;
      break;
    }
  }
  for (const char* d : kDirs) {
    if (IsDir(d)) {
      roots.ca_dir = d;
      break;
    }
  }
  return roots;
}

ProxyRoute jobProxyRoute(std::string_view url) {
  const size_t colon = url.find("://");
  const std::string scheme =
      ToLowerAscii(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  // As libcurl reads them: <scheme>_proxy, then its upper-case form (never HTTP_PROXY, which a
  // web server's CGI sets from a request's Proxy header), then all_proxy and ALL_PROXY; an empty
  // value counts as unset.
  const auto first = [](std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
      if (std::string v = settingValue(name); !v.empty()) return v;
    }
    return std::string();
  };
  ProxyRoute route;
  const std::string lower = StrCat(scheme, "_proxy");
  route.proxy = scheme == "http" ? first({lower, "all_proxy", "ALL_PROXY"})
                                 : first({lower, ToUpperAscii(lower), "all_proxy", "ALL_PROXY"});
  route.no_proxy = first({"no_proxy", "NO_PROXY"});
  return route;
}

std::unique_ptr<HttpTransport> newCurlTransport(bool verify_tls) {
  return std::make_unique<CurlTransport>(verify_tls);
}

Result<HttpResponse> authTransport::RoundTrip(HttpRequest& request) {
  request.SetHeader("Authorization", token_);
  request.SetHeader("Accept", "application/json");
  // The same operation name on every request: the gateway's CSRF guard wants one.
  request.SetHeader("X-Apollo-Operation-Name", "pipelineHandshake");
  request.SetHeader("Kelo-Correlation-Id", correlationID());
  return transport_->RoundTrip(request);
}

std::unique_ptr<HTTPClient> newHTTPClient(const std::string& token, bool verify_tls) {
  if (!verify_tls) {
    Log("WARNING: SSL certificate validation is disabled (KELO_DISABLE_SSL_VALIDATION=1)");
  }
  return std::make_unique<HTTPClient>(
      std::make_unique<authTransport>(token, newCurlTransport(verify_tls)));
}

}  // namespace kelo
