#include "base/inert_text.h"

#include "base/strings.h"

namespace kelo {
namespace {

// "##[" or "##vso[" (any case) at s[at].
bool StartsMarkerAt(std::string_view s, size_t at) {
  if (s.substr(at, 3) == "##[") return true;
  return s.size() >= at + 6 && EqualFoldAscii(s.substr(at, 6), "##vso[");
}

}  // namespace

std::string BreakCommandMarkers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '#' && StartsMarkerAt(s, i)) out.push_back('\\');
  }
  return out;
}

std::string InertText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  std::string marked = BreakCommandMarkers(s);
  // GitHub reads "::" after leading blanks as a command, should the text open a line.
  if (const size_t first = marked.find_first_not_of(" \t");
      first != std::string::npos && marked.compare(first, 2, "::") == 0) {
    marked.insert(first + 1, "\\");
  }
  for (const char c : marked) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kelo
