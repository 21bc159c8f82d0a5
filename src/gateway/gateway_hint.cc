/*
 * Turns a failed gateway call into one line of advice for the user. With an answer, the status and
 * content type decide; without one, the text of the transport error does. The checks run in order
 * and the first match returns, and an empty string means there is no advice. The URL is shown only
 * as maskUrlCredentials returns it.
 */
#include "gateway/gateway_hint.h"

#include "base/strings.h"
#include "config/masking.h"

namespace kelo {
namespace {

constexpr size_t kShownBodyBytes = 100;

// The body's start on one line: runs of white space made one blank, cut at kShownBodyBytes.
std::string OneLine(std::string_view body) {
  std::string out;
  for (char c : body) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    // Drops blanks at the start and after a blank already written, so a tab between two spaces
    // comes out as one space.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // The limit counts bytes after the blanks are folded; 120 bytes come out as 100 and "...", 103
  // in all.
  if (out.size() > kShownBodyBytes) out = StrCat(out.substr(0, kShownBodyBytes), "...");
  return out;
}

}  // namespace

std::string gatewayFailureHint(const std::string& url, const std::optional<FailedAnswer>& answer,
                               const Error& error) {
  const std::string where = maskUrlCredentials(url);
  // Comes before the content type check, so a 401 with an HTML page still gets the advice about
  // the key.
  if (answer && (answer->status == 401 || answer->status == 403)) {
    return StrCat("Hint: the gateway at ", where, " refused the API key (status ", answer->status,
                  "): check that KELO_API_KEY holds this gateway's key; on Azure DevOps a secret "
                  "variable reaches a script only when mapped under env: (KELO_API_KEY: "
                  "$(KELO_API_KEY))");
  }
  // The search in lower case also takes types such as application/problem+json. An empty type
  // counts as not JSON.
  if (answer && ToLowerAscii(answer->content_type).find("json") == std::string::npos) {
    const std::string type =
        answer->content_type.empty() ? "no content type" : answer->content_type;
    return StrCat("Hint: ", where, " answered status ", answer->status, " with ", type,
                  ", not the gateway's JSON: ", Quote(OneLine(answer->body)),
                  "; check that KELO_HOST_URL is the gateway's base URL (scheme, host and port)");
  }
  // OpenSSL reading a plain-http answer as a TLS record.
  if (!answer && url.starts_with("https://") &&
      (error.message().find("wrong version number") != std::string::npos ||
       error.message().find("packet length too long") != std::string::npos)) {
    return StrCat("Hint: the gateway at ", where,
                  " answered in plain http: use http:// for a gateway on this machine, or check "
                  "the port");
  }
  const std::string lower = ToLowerAscii(error.message());
  if (!answer && (lower.find("connection refused") != std::string::npos ||
                  lower.find("couldn't connect to server") != std::string::npos)) {
    return StrCat("Hint: nothing accepts connections at ", where,
                  ": check the host and port in KELO_HOST_URL and that the gateway is up; a job "
                  "that must go through a proxy sets https_proxy");
  }
  if (!answer && error.message().find("SSL certificate problem") != std::string::npos) {
    return StrCat("Hint: the certificate of ", where,
                  " is not trusted on this machine: set SSL_CERT_FILE to a PEM file (or "
                  "SSL_CERT_DIR to a directory) holding the CA certificate that signed it");
  }
  // Reached, for one, by a JSON answer with status 500: the checks after the content type need a
  // missing answer.
  return "";
}

}  // namespace kelo
