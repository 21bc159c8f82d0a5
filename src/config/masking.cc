#include "config/masking.h"

#include <algorithm>
#include <array>

#include "base/logger.h"
#include "base/shell_words.h"
#include "base/strings.h"
#include "config/env.h"

namespace kelo {
namespace {

constexpr std::array<std::string_view, 6> kSensitiveEnvKeys = {
    "MONGODB_URI",           "MONGO_URI",         "AUTH_TOKEN",
    "AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID", "KELO_API_KEY"};

// Anywhere in a name. STOREPASS and KEYPASS are keytool's words for a keystore's and a key's
// password (KEYSTOREPASS, ANDROID_KEYPASS); JWT covers CI_JOB_JWT and its successors.
constexpr std::array<std::string_view, 12> kSecretWords = {
    "TOKEN",      "SECRET", "PASSWORD", "PASSWD",    "PASSPHRASE", "PRIVATE",
    "CREDENTIAL", "APIKEY", "API_KEY",  "STOREPASS", "KEYPASS",    "JWT"};

// Only as whole words between underscores: as substrings they would hide GIT_AUTHOR_NAME,
// PATH, COMPASS_HOME or OLDPWD, which are no secrets and what one debugs with.
constexpr std::array<std::string_view, 4> kSecretWholeWords = {"AUTH", "PASS", "PAT", "PWD"};

// Query parameters that carry a secret under a name of no secret word: an API key, a signature
// (Google Chat's key, Azure's sig).
constexpr std::array<std::string_view, 3> kSecretQueryNames = {"KEY", "SIG", "SIGNATURE"};

bool HasWholeWord(std::string_view upper, std::string_view word) {
  for (size_t at = upper.find(word); at != std::string_view::npos; at = upper.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || upper[at - 1] == '_') && (end == upper.size() || upper[end] == '_')) {
      return true;
    }
  }
  return false;
}

// A name as upper-case words between underscores: "-" and "." become "_", and a capital after a
// small letter starts a word (ORG_GRADLE_PROJECT_signingKey is ..._SIGNING_KEY).
std::string Words(std::string_view name) {
  std::string words;
  words.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z' && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') {
      words.push_back('_');
    }
    words.push_back(c == '-' || c == '.' ? '_' : c);
  }
  return ToUpperAscii(words);
}

bool HasSecretWord(std::string_view words) {
  for (std::string_view w : kSecretWords)
    if (words.find(w) != std::string_view::npos) return true;
  for (std::string_view w : kSecretWholeWords)
    if (HasWholeWord(words, w)) return true;
  // A signing key by any name: SIGNINGINMEMORYKEY, SIGNING_KEY_RING_FILE.
  if (words.find("SIGNING") != std::string_view::npos &&
      words.find("KEY") != std::string_view::npos) {
    return true;
  }
  return words.ends_with("_KEY");
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\'';
}

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

bool MentionsHook(std::string_view text) {
  return ToUpperAscii(text).find("HOOK") != std::string::npos;
}

// The query of a URL with the values of its secret-looking parameters replaced.
std::string MaskQuery(std::string_view query) {
  std::string out;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    const size_t eq = param.find('=');
    const std::string_view name = param.substr(0, eq);
    const std::string upper = ToUpperAscii(name);
    const bool secret =
        eq != std::string_view::npos && eq + 1 < param.size() &&
        (isSensitiveArgumentName(name) ||
         std::ranges::find(kSecretQueryNames, std::string_view(upper)) != kSecretQueryNames.end());
    out.append(secret ? StrCat(param.substr(0, eq + 1), "REDACTED") : std::string(param));
    if (amp == std::string_view::npos) return out;
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
}

// Options whose next argument is a "name=value" property.
bool TakesProperty(std::string_view arg) {
  return arg == "-P" || arg == "-D" || arg == "--project-prop" || arg == "--system-prop";
}

// "name=value" with its value masked when the name looks secret, and the secrets of URLs in it
// masked otherwise.
std::string MaskAssignment(std::string_view prefix, std::string_view assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return StrCat(prefix, maskUrlCredentials(assignment));
  const std::string_view name = assignment.substr(0, eq);
  const std::string_view value = assignment.substr(eq + 1);
  if (isSensitiveArgumentName(name)) {
    return StrCat(prefix, assignment.substr(0, eq + 1), maskSensitiveValue(value));
  }
  return StrCat(prefix, assignment.substr(0, eq + 1),
                maskUrlCredentials(value, MentionsHook(name)));
}

std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t\n", pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

}  // namespace

bool isSensitiveArgumentName(std::string_view name) {
  std::string words = Words(name);
  while (words.starts_with('_')) words.erase(0, 1);
  return !words.empty() && isSensitiveEnvName(words);
}

bool isWebhookName(std::string_view name) { return MentionsHook(name); }

std::vector<std::string> maskArguments(const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  enum class Next { kPlain, kProperty, kSecret } next = Next::kPlain;
  for (const std::string& arg : args) {
    const std::string_view a(arg);
    if (next == Next::kSecret) {
      shown.push_back(maskSensitiveValue(a));
      next = Next::kPlain;
      continue;
    }
    if (next == Next::kProperty) {
      shown.push_back(MaskAssignment("", a));
      next = Next::kPlain;
      continue;
    }
    if (TakesProperty(a)) {
      shown.push_back(arg);
      next = Next::kProperty;
    } else if (a.size() > 2 && (a.starts_with("-P") || a.starts_with("-D"))) {
      shown.push_back(MaskAssignment(a.substr(0, 2), a.substr(2)));
    } else if (a.starts_with('-') && a.find('=') != std::string_view::npos) {
      const size_t dashes = a.starts_with("--") ? 2 : 1;
      shown.push_back(MaskAssignment(a.substr(0, dashes), a.substr(dashes)));
    } else {
      shown.push_back(maskUrlCredentials(a));
      if (a.starts_with('-') && isSensitiveArgumentName(a)) next = Next::kSecret;
    }
  }
  return shown;
}

std::string maskSensitiveValue(std::string_view value) {
  if (value.empty()) return "";
  return StrCat("REDACTED(", value.size(), value.size() == 1 ? " byte)" : " bytes)");
}

bool isSensitiveEnvName(std::string_view name) {
  for (std::string_view k : kSensitiveEnvKeys)
    if (name == k) return true;
  // The shell's working directory, not a password.
  if (name == "PWD") return false;
  return HasSecretWord(Words(name));
}

std::string maskUrlCredentials(std::string_view text, bool mask_paths) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const size_t auth_start = scheme_end + 3;
    size_t auth_end = auth_start;
    while (auth_end < text.size() && !EndsAuthority(text[auth_end])) ++auth_end;
    size_t url_end = auth_end;
    while (url_end < text.size() && !EndsUrl(text[url_end])) ++url_end;
    const std::string_view authority = text.substr(auth_start, auth_end - auth_start);
    const std::string_view rest = text.substr(auth_end, url_end - auth_end);
    const size_t at = authority.rfind('@');
    out.append(text.substr(pos, auth_start - pos));
    if (at != std::string_view::npos) {
      // Wholly: even a few bytes of a password or token are too many.
      out.append(at == 0 ? "" : "REDACTED");
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    const std::string_view host = authority.substr(at == std::string_view::npos ? 0 : at + 1);
    if (rest.size() > 1 && (mask_paths || MentionsHook(host) || MentionsHook(rest))) {
      // A webhook's path is its secret: anyone who has it may post.
      out.append("/REDACTED");
    } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
      const size_t hash = rest.find('#', q);
      out.append(rest.substr(0, q + 1));
      out.append(
          MaskQuery(rest.substr(q + 1, hash == std::string_view::npos ? hash : hash - q - 1)));
      if (hash != std::string_view::npos) out.append(rest.substr(hash));
    } else {
      out.append(rest);
    }
    pos = url_end;
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

void LogVariable(std::string_view name, std::string_view value) {
  std::string shown = isSensitiveEnvName(name) ? maskSensitiveValue(value)
                                               : maskUrlCredentials(value, isWebhookName(name));
  // Options for a command line carry their own secrets: -PnexusPassword=...
  if (!isSensitiveEnvName(name) && shown.find('-') != std::string::npos) {
    auto words = SplitShellWords(shown);
    if (!words) words = SplitBlanks(shown);  // a stray quote must not unmask what follows it
    if (const std::vector<std::string> masked = maskArguments(*words); masked != *words) {
      shown = Join(masked, " ");
    }
  }
  Log(StrCat(name, "=", shown));
}

}  // namespace

void logAllEnvVars() {
  LogLine({"----- BEGIN ENV VARS -----"});
  for (const std::string& entry : environSnapshot()) {
    const size_t eq = entry.find('=');
    const std::string_view name = std::string_view(entry).substr(0, eq);
    LogVariable(name, eq == std::string::npos ? std::string_view()
                                              : std::string_view(entry).substr(eq + 1));
  }
  LogLine({"----- END ENV VARS -----"});
  const DotenvVars dotenv = dotenvVariables();
  if (dotenv.empty()) return;
  LogLine({"----- BEGIN .env VARS -----"});
  for (const auto& [name, value] : dotenv) LogVariable(name, value);
  LogLine({"----- END .env VARS -----"});
}

}  // namespace kelo
