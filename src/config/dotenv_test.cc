#include "config/dotenv.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  DotenvVars want;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DotenvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParse, Values) {
  auto vars = parseDotenv(GetParam().text);
  ASSERT_TRUE(vars.has_value()) << vars.error().message();
  EXPECT_EQ(*vars, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, DotenvParse,
    ::testing::Values(
        ParseCase{"Plain", "A=1\nB = two \n", {{"A", "1"}, {"B", "two"}}},
        ParseCase{"ColonAndExport", "export A: x\nexport\tB=y", {{"A", "x"}, {"B", "y"}}},
        ParseCase{"CrLfAndComments", "# c\r\n\r\n  # indented\r\nA=1\r\n", {{"A", "1"}}},
        ParseCase{"InlineCommentAfterBlank", "A=value # note\nB=a#b", {{"A", "value"}, {"B", "a#b"}}},
        ParseCase{"LastHashAfterBlankWins", "A=x #y #z", {{"A", "x #y"}}},
        ParseCase{"SingleQuotedIsLiteral", "A='v # n $B \\n'", {{"A", "v # n $B \\n"}}},
        ParseCase{"DoubleQuotedEscapes", R"(A="l1\nl2\r\"q\" \x")", {{"A", "l1\nl2\r\"q\" x"}}},
        ParseCase{"References", "A=1\nB=$A-${A}\nC=\"$A\"\nD='$A'", {{"A", "1"}, {"B", "1-1"}, {"C", "1"}, {"D", "$A"}}},
        ParseCase{"UnknownReferenceIsEmpty", "B=x${NOPE}y", {{"B", "xy"}}},
        ParseCase{"EscapedDollarStaysLiteral", R"(A=1
B=\$A
C="\${A}")", {{"A", "1"}, {"B", "$A"}, {"C", "${A}"}}},
        ParseCase{"LowerCaseNameIsNoReference", "a=1\nB=$a", {{"a", "1"}, {"B", "$a"}}},
        ParseCase{"LaterStatementReplaces", "A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
        ParseCase{"DottedNameAndEmptyValue", "a.b_c=\nD=", {{"a.b_c", ""}, {"D", ""}}},
        ParseCase{"TextAfterClosingQuote", "A=\"x\" # c\nB=2", {{"A", "x"}, {"B", "2"}}},
        // Only the opening quote and the first quote not preceded by a backslash are removed.
        ParseCase{"QuotedValueEndsInEscapedQuote", R"(H="say \"hi\""
S='x\'')", {{"H", "say \"hi\""}, {"S", "x\\'"}}},
        ParseCase{"EmptyQuotedValues", R"(A=""
B='')", {{"A", ""}, {"B", ""}}},
        // Braces belong to a reference only as a pair around its name.
        ParseCase{"BracesOnlyAsAPair", R"(A=1
I=$A}
J=${A}}
K=${A
L="$A}")", {{"A", "1"}, {"I", "1}"}, {"J", "1}"}, {"K", "${A"}, {"L", "1}"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An error names the line and, once read, the variable; never a byte of the text, which may
// be a secret on a line with a typo.
TEST(DotenvParseErrors, NameTheLineNeverTheText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"MY-VAR=1\nB=2", "line 1: unexpected character in variable name"},
      {"A=1\nJUSTNAME\n", "line 2: unexpected character in variable name"},
      // Blanks may stand around a name, not inside it.
      {"FOO BAR=1", "line 1: unexpected character in variable name"},
      {"# c\n\nexport A\tB : 1", "line 3: unexpected character in variable name"},
      {"A=1\r\n\r\nDB_PASSWORD hunter2hunter2\r\n",
       "line 3: unexpected character in variable name"},
      {"A=1\nB=2\nNO_SEPARATOR", "line 3: unexpected end of file in variable name"},
      {"A=1\n =x", "line 2: empty variable name"},
      {"A=1\nKELO_API_KEY=\"kelo_live_9f8e7d6\nB=2",
       "line 2: unterminated quoted value of KELO_API_KEY"},
      {"A='x", "line 1: unterminated quoted value of A"},
  };
  for (const auto& c : cases) {
    auto vars = parseDotenv(c.text);
    ASSERT_FALSE(vars.has_value()) << c.text;
    EXPECT_EQ(vars.error().message(), c.error);
    for (std::string_view secret : {"hunter", "live_", "NO_SEP", "MY-V"}) {
      EXPECT_EQ(vars.error().message().find(secret), std::string::npos) << c.text;
    }
  }
}

// Each line doubles A: without a bound on what references add, these 1.4 KB would need 2^200
// bytes.
TEST(DotenvParseErrors, ReferencesAddAtMostOneMebibytePerFile) {
  std::string doubling = "A=0123456789\n";
  for (int i = 0; i < 200; ++i) doubling += "A=$A$A\n";
  auto vars = parseDotenv(doubling);
  ASSERT_FALSE(vars.has_value());
  EXPECT_EQ(vars.error().message(), "line 17: references expand to more than 1048576 bytes in A");

  const std::string half(512 * 1024, 'x');
  const std::string at_limit = "A=" + half + "\nB=$A${A}\n";
  vars = parseDotenv(at_limit);
  ASSERT_TRUE(vars.has_value());
  EXPECT_EQ((*vars)[1].second.size(), size_t{1} << 20);
  // The budget is shared by the whole file, quoted values included.
  vars = parseDotenv(at_limit + "C=\"-$A\"\n");
  ASSERT_FALSE(vars.has_value());
  EXPECT_EQ(vars.error().message(), "line 3: references expand to more than 1048576 bytes in C");
}

}  // namespace
}  // namespace kelo
