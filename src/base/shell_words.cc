#include "base/shell_words.h"

namespace kelo {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Result<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // an empty quoted part ("") still makes a word
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return Fail("invalid command line string: trailing backslash");
      word.push_back(text[i + 1]);
      in_word = true;
      i += 2;
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        return Fail("invalid command line string: unclosed single quote");
      }
      word.append(text.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return Fail("invalid command line string: unclosed double quote");
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (i + 1 >= text.size()) {
            return Fail("invalid command line string: unclosed double quote");
          }
          ++i;
        }
        word.push_back(text[i]);
        ++i;
      }
      in_word = true;
      ++i;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace kelo
