#include "config/masking.h"

#include <array>

#include "base/logger.h"
#include "base/strings.h"
#include "config/env.h"

namespace kelo {
namespace {

constexpr std::array<std::string_view, 6> kSensitiveEnvKeys = {
    "MONGODB_URI", "MONGO_URI", "AUTH_TOKEN", "AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID",
    "KELO_API_KEY"};

// Anywhere in a name.
constexpr std::array<std::string_view, 8> kSecretWords = {
    "TOKEN", "SECRET", "PASSWORD", "PASSWD", "PRIVATE", "CREDENTIAL", "APIKEY", "API_KEY"};

// AUTH counts only as a whole word between underscores: as a substring it would hide
// GIT_AUTHOR_NAME and GIT_AUTHOR_EMAIL, which are no secrets and what one debugs with.
bool HasAuthWord(std::string_view upper) {
  for (size_t at = upper.find("AUTH"); at != std::string_view::npos;
       at = upper.find("AUTH", at + 1)) {
    const size_t end = at + 4;
    if ((at == 0 || upper[at - 1] == '_') && (end == upper.size() || upper[end] == '_')) {
      return true;
    }
  }
  return false;
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\'';
}

}  // namespace

std::string maskSensitiveValue(std::string_view value) {
  if (value.empty()) return "";
  if (value.size() <= 12) return "REDACTED";
  return StrCat(value.substr(0, 6), "...", value.substr(value.size() - 6));
}

bool isSensitiveEnvName(std::string_view name) {
  for (std::string_view k : kSensitiveEnvKeys)
    if (name == k) return true;
  const std::string upper = ToUpperAscii(name);
  for (std::string_view w : kSecretWords)
    if (upper.find(w) != std::string::npos) return true;
  return HasAuthWord(upper) || upper.ends_with("_KEY");
}

std::string maskUrlCredentials(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const size_t auth_start = scheme_end + 3;
    size_t auth_end = auth_start;
    while (auth_end < text.size() && !EndsAuthority(text[auth_end])) ++auth_end;
    const std::string_view authority = text.substr(auth_start, auth_end - auth_start);
    const size_t at = authority.rfind('@');
    out.append(text.substr(pos, auth_start - pos));
    if (at != std::string_view::npos) {
      // Wholly: even a few bytes of a password or token are too many.
      out.append(at == 0 ? "" : "REDACTED");
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = auth_end;
  }
  out.append(text.substr(pos));
  return out;
}

void logAllEnvVars() {
  LogLine({"----- BEGIN ENV VARS -----"});
  for (const std::string& entry : environSnapshot()) {
    const size_t eq = entry.find('=');
    const std::string_view name = std::string_view(entry).substr(0, eq);
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
    const std::string shown =
        isSensitiveEnvName(name) ? maskSensitiveValue(value) : maskUrlCredentials(value);
    Log(StrCat(name, "=", shown));
  }
  LogLine({"----- END ENV VARS -----"});
}

}  // namespace kelo
