#include "base/shell_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct SplitCase {
  std::string input;
  std::vector<std::string> words;
};

TEST(SplitShellWords, SplitsLikeAShell) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"--offline", {"--offline"}},
      {"  --offline\t-q\n--info\r-x  ", {"--offline", "-q", "--info", "-x"}},
      {"--offline '-Pa=b c'", {"--offline", "-Pa=b c"}},
      {"'a \"b\" \\n'", {"a \"b\" \\n"}},
      {"\"a 'b' \\\" \\\\ \\x\"", {"a 'b' \" \\ x"}},
      {"a\\ b c\\'d", {"a b", "c'd"}},
      {"-P'x'\"y\"z", {"-Pxyz"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a # comment 'unclosed\nb", {"a", "b"}},
      {"#all comment", {}},
      {"a#b", {"a#b"}},
      {"'#'x \\#y", {"#x", "#y"}},
  };
  for (const SplitCase& c : cases) {
    auto words = SplitShellWords(c.input);
    ASSERT_TRUE(words) << c.input << ": " << words.error().message();
    EXPECT_THAT(*words, ElementsAreArray(c.words)) << c.input;
  }
}

TEST(SplitShellWords, FailsOnUnclosedQuoteOrTrailingBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"--offline 'x", "unclosed single quote"},
      {"\"abc", "unclosed double quote"},
      {"\"abc\\\"", "unclosed double quote"},
      {"abc\\", "trailing backslash"},
  };
  for (const auto& [input, reason] : cases) {
    auto words = SplitShellWords(input);
    ASSERT_FALSE(words) << input;
    EXPECT_THAT(words.error().message(), HasSubstr(reason)) << input;
  }
}

}  // namespace
}  // namespace kelo
