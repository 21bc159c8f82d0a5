#include "base/names.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kelo {
namespace {

// The archive finds documents by the pattern: renaming the document without it would send none.
TEST(Names, GraphFilePatternFindsTheDocumentOnly) {
  const std::regex pattern(kGraphFilePattern);
  const std::string document = kDocumentName;
  EXPECT_TRUE(std::regex_search(document, pattern));
  EXPECT_TRUE(std::regex_search("/repo/app/" + document, pattern));
  EXPECT_FALSE(std::regex_search(document + ".bak", pattern));
  EXPECT_FALSE(std::regex_search("kelo-dep-graph-json", pattern));
}

}  // namespace
}  // namespace kelo
