#include "app/usage.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "config/settings.h"
#include "config/settings_check.h"

namespace kelo {
namespace {

// --help names every setting the agent reads, and names no other KELO_ or INPUT_ setting: the
// settings table and the text cannot drift apart. The table holds platform variables too, which
// --help leaves to docs/ci.md, so the agent's own settings of other names are listed here.
TEST(Usage, NamesExactlyTheSettingsTheAgentReads) {
  const std::string help = usageText();
  std::set<std::string> listed = {"GITHUB_STEP_SUMMARY", "BITBUCKET_CLONE_DIR", "SSL_CERT_FILE",
                                  "SSL_CERT_DIR"};
  for (std::string_view name : knownKeloSettings()) listed.emplace(name);
  for (const SettingEntry& entry : settingsTable()) {
    if (entry.name.starts_with("INPUT_")) listed.emplace(entry.name);
  }

  const std::regex word("[A-Z][A-Z0-9_]*[A-Z0-9]");
  std::set<std::string> in_help;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), word); it != std::sregex_iterator();
       ++it) {
    in_help.insert(it->str());
  }
  for (const std::string& name : listed) EXPECT_TRUE(in_help.contains(name)) << name;
  for (const std::string& name : in_help) {
    if (name.starts_with("KELO_") || name.starts_with("INPUT_")) {
      EXPECT_TRUE(listed.contains(name)) << name << " is in --help but not read by the agent";
    }
  }
}

// Every exit code the agent returns has its line.
TEST(Usage, ExplainsEveryExitCode) {
  const std::string help = usageText();
  const std::string codes = help.substr(help.find("Exit codes:"));
  for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  4 ", "\n  5 ", "\n  6 ", "\n  7 ",
                           "\n  8 ", "\n  128+N "}) {
    EXPECT_NE(codes.find(code), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace kelo
