// The ".env" parser on arbitrary text: it either returns variables or an error with a text, the
// names it returns are well formed and unique, and what it returns reads back the same when
// written out again as single-quoted statements.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "config/dotenv.h"
#include "fuzz_support.h"

namespace {

// Letters, digits, "_" and "."; blanks may stand around a name but are never part of it.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// A single-quoted value is taken literally up to the next quote that follows no backslash, and
// line ends are normalised before parsing.
bool SingleQuotable(std::string_view v) {
  return v.find('\'') == std::string_view::npos && !v.ends_with('\\') &&
         v.find("\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto vars = kelo::parseDotenv(text);
  if (!vars) {
    FUZZ_CHECK(!vars.error().message().empty());
    return 0;
  }

  std::set<std::string> names;
  kelo::DotenvVars quotable;
  std::string rewritten;
  for (const auto& [name, value] : *vars) {
    FUZZ_CHECK(!name.empty());
    for (char c : name) FUZZ_CHECK(IsNameByte(c));
    FUZZ_CHECK(names.insert(name).second);
    if (!SingleQuotable(value)) continue;
    quotable.emplace_back(name, value);
    // Written back with "export" in front, which the parser drops again.
    rewritten += "export " + name + "='" + value + "'\n";
  }

  auto again = kelo::parseDotenv(rewritten);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == quotable);
  return 0;
}
