#include "config/dotenv.h"

#include <map>
#include <utility>

#include "base/strings.h"

namespace kelo {
namespace {

// Blanks inside a statement; a line feed is not one of them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsAnySpace(char c) { return IsBlank(c) || c == '\n'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool IsRefChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Skips blank lines and comment lines; returns the offset of the next statement or npos.
size_t StatementStart(std::string_view src, size_t pos) {
  while (true) {
    while (pos < src.size() && IsAnySpace(src[pos])) ++pos;
    if (pos >= src.size()) return std::string_view::npos;
    if (src[pos] != '#') return pos;
    const size_t nl = src.find('\n', pos);
    if (nl == std::string_view::npos) return std::string_view::npos;
    pos = nl;
  }
}

// Bytes that references may add to the values of one file, all statements together: without a
// bound, a few lines like A=$A$A double a value per line until memory runs out.
constexpr size_t kMaxExpansionBytes = 1 << 20;

// Replaces $NAME and ${NAME} by earlier values of the file; "\$" keeps the "$" literally.
// *budget is what references may still add.
Result<std::string> ExpandReferences(std::string_view v,
                                     const std::map<std::string, std::string>& vars,
                                     size_t* budget) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    const bool escaped = v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '$';
    if (v[i] != '$' && !escaped) {
      out.push_back(v[i++]);
      continue;
    }
    const size_t dollar = escaped ? i + 1 : i;
    size_t j = dollar + 1;
    std::string name;
    // Braces count only as a pair around the name: "${A" and the "}" of "$A}" are plain text.
    if (j < v.size() && v[j] == '{') {
      size_t close = j + 1;
      while (close < v.size() && IsRefChar(v[close])) ++close;
      if (close < v.size() && v[close] == '}') {
        name = v.substr(j + 1, close - j - 1);
        j = close + 1;
      }
    } else {
      const size_t name_start = j;
      while (j < v.size() && IsRefChar(v[j])) ++j;
      name = v.substr(name_start, j - name_start);
    }
    if (escaped) {
      out.append(v.substr(dollar, j - dollar));
    } else if (!name.empty()) {
      const auto it = vars.find(name);
      if (it != vars.end()) {
        if (it->second.size() > *budget) {
          return Fail(StrCat("references expand to more than ", kMaxExpansionBytes, " bytes"));
        }
        *budget -= it->second.size();
        out.append(it->second);
      }
    } else {
      out.append(v.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// Inside double quotes: \n and \r become line ends, then a backslash before any character
// other than "$" is dropped.
std::string ExpandEscapes(std::string_view v) {
  std::string first;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] != '\n') {
      const char c = v[i + 1];
      if (c == 'n') {
        first.push_back('\n');
      } else if (c == 'r') {
        first.push_back('\r');
      } else {
        first.push_back('\\');
        first.push_back(c);
      }
      ++i;
    } else {
      first.push_back(v[i]);
    }
  }
  std::string out;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == '\\' && i + 1 < first.size() && first[i + 1] != '$') {
      out.push_back(first[++i]);
    } else {
      out.push_back(first[i]);
    }
  }
  return out;
}

// The 1-based line of offset at.
size_t LineOf(std::string_view src, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at && i < src.size(); ++i) line += src[i] == '\n';
  return line;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<DotenvVars> parseDotenv(std::string_view raw) {
  const std::string text = ReplaceAll(raw, "\r\n", "\n");
  const std::string_view src(text);
  std::map<std::string, std::string> values;
  DotenvVars ordered;
  size_t budget = kMaxExpansionBytes;
  size_t pos = 0;
  while ((pos = StatementStart(src, pos)) != std::string_view::npos) {
    // Name.
    if (src.substr(pos).starts_with("export") && pos + 6 < src.size() && IsBlank(src[pos + 6])) {
      pos += 6;
      while (pos < src.size() && IsBlank(src[pos])) ++pos;
    }
    const size_t name_start = pos;
    // An error names the line of its statement, and its variable once the name is read, never
    // a byte of the text: a broken line may hold a secret, and the warning is logged.
    const auto fail_at = [&](size_t at, std::string_view what) {
      return Fail(StrCat("line ", LineOf(src, at), ": ", what));
    };
    auto unexpected = [&] { return fail_at(name_start, "unexpected character in variable name"); };
    size_t sep = std::string_view::npos;
    for (size_t i = pos; i < src.size(); ++i) {
      const char c = src[i];
      if (IsBlank(c) || IsNameChar(c)) continue;
      if (c == '=' || c == ':') {
        sep = i;
        break;
      }
      return unexpected();
    }
    if (sep == std::string_view::npos) {
      return fail_at(name_start, "unexpected end of file in variable name");
    }
    const std::string name(TrimBlanks(src.substr(name_start, sep - name_start)));
    if (name.empty()) {
      return fail_at(name_start, "empty variable name");
    }
    // Blanks may stand around the name, not inside it.
    for (char c : name) {
      if (IsBlank(c)) return unexpected();
    }
    pos = sep + 1;
    while (pos < src.size() && IsBlank(src[pos])) ++pos;

    // Value.
    std::string value;
    if (pos < src.size() && (src[pos] == '\'' || src[pos] == '"')) {
      const char quote = src[pos];
      size_t end = std::string_view::npos;
      for (size_t i = pos + 1; i < src.size(); ++i) {
        if (src[i] == quote && src[i - 1] != '\\') {
          end = i;
          break;
        }
      }
      if (end == std::string_view::npos) {
        return fail_at(pos, StrCat("unterminated quoted value of ", name));
      }
      const std::string_view inner = src.substr(pos + 1, end - pos - 1);
      if (quote == '"') {
        auto expanded = ExpandReferences(ExpandEscapes(inner), values, &budget);
        if (!expanded) return fail_at(pos, StrCat(expanded.error().message(), " in ", name));
        value = std::move(*expanded);
      } else {
        value = std::string(inner);
      }
      pos = end + 1;
    } else {
      size_t eol = pos;
      while (eol < src.size() && src[eol] != '\n' && src[eol] != '\r') ++eol;
      std::string_view line = src.substr(pos, eol - pos);
      for (size_t i = line.size(); i-- > 1;) {
        if (line[i] == '#' && IsBlank(line[i - 1])) {
          line = line.substr(0, i);
          break;
        }
      }
      auto expanded = ExpandReferences(TrimBlanks(line), values, &budget);
      if (!expanded) return fail_at(pos, StrCat(expanded.error().message(), " in ", name));
      value = std::move(*expanded);
      pos = eol;
    }
    if (!values.contains(name)) ordered.emplace_back(name, std::string());
    values[name] = value;
  }
  for (auto& [name, value] : ordered) value = values[name];
  return ordered;
}

}  // namespace kelo
