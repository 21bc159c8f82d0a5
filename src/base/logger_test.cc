#include "base/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/strings.h"
#include "support/test_support.h"

namespace kelo {
namespace {

using testing::CaptureWriter;

TEST(Logger, LineRules) {
  CaptureWriter out;
  Logger log(&out, false);
  log.Log("a");
  log.Log("b\n");
  log.Log("");
  log.Log("\n--- x ---\n");
  log.LogLine({"Warning: failed to load .env file:", "boom"});
  log.LogLine({"ends\n"});
  EXPECT_EQ(out.text(), "a\nb\n\n\n--- x ---\nWarning: failed to load .env file: boom\nends\n\n");
}

TEST(Logger, DatePrefixOncePerMessage) {
  CaptureWriter out;
  Logger log(&out, true);
  log.Log("\nbanner\nline");
  EXPECT_TRUE(std::regex_match(out.text(),
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \nbanner\nline\n)")))
      << out.text();
}

TEST(Logger, ConcurrentMessagesStayWhole) {
  CaptureWriter out;
  Logger log(&out, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Log(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = out.text();
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size(); pos += 51, ++lines) {
    const std::string line = text.substr(pos, 51);
    ASSERT_EQ(line, std::string(50, line[0]) + "\n");
  }
  EXPECT_EQ(lines, 800u);
}

TEST(Strings, TrimSpaceAndQuote) {
  EXPECT_EQ(TrimSpace(" \t\u00a0x y\u2003\n"), "x y");
  EXPECT_EQ(TrimSpace("\u3000"), "");
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
  EXPECT_EQ(Quote("\xff\xc3\xa9"), "\"\\xff\xc3\xa9\"");
}

}  // namespace
}  // namespace kelo
