// The shell word splitter on arbitrary text: it either returns words or an error with a text,
// and the words it returns, each single-quoted and joined by blanks, split back into the same
// words.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/shell_words.h"
#include "fuzz_support.h"

namespace {

std::string SingleQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto words = kelo::SplitShellWords(text);
  if (!words) {
    FUZZ_CHECK(
        std::string_view(words.error().message()).starts_with("invalid command line string: "));
    return 0;
  }
  size_t total = 0;
  for (const auto& w : *words) total += w.size();
  // Quoting and escaping only ever drop bytes.
  FUZZ_CHECK(total <= size);

  std::string quoted;
  for (const auto& w : *words) {
    if (!quoted.empty()) quoted.push_back(' ');
    quoted += SingleQuote(w);
  }
  auto again = kelo::SplitShellWords(quoted);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *words);
  return 0;
}
