// The build run's report reader on arbitrary bytes: a line cut short counts for nothing, and what
// it reads, written out again with the init script's escaping, reads back the same.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gradle/build_report.h"

namespace {

// The init script's escaping of a field, written here independently of the reader.
std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool Same(const kelo::BuildReport& a, const kelo::BuildReport& b) {
  return a.projects == b.projects && a.outcomes == b.outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelo::BuildReport report = kelo::parseBuildReport(text);

  // The unfinished last line is ignored.
  const size_t last = text.rfind('\n');
  const std::string_view whole = last == std::string_view::npos ? "" : text.substr(0, last + 1);
  FUZZ_CHECK(Same(kelo::parseBuildReport(whole), report));

  std::string written;
  for (const std::string& dir : report.projects) written += "project\t" + Escape(dir) + "\n";
  for (const auto& [dir, outcome] : report.outcomes) {
    switch (outcome.kind) {
      case kelo::ProjectOutcome::Kind::kGraphed:
        FUZZ_CHECK(outcome.message.empty());
        written += "graphed\t" + Escape(dir) + "\n";
        break;
      case kelo::ProjectOutcome::Kind::kEmpty:
        FUZZ_CHECK(outcome.message.empty());
        written += "empty\t" + Escape(dir) + "\n";
        break;
      case kelo::ProjectOutcome::Kind::kFailed:
        written += "failed\t" + Escape(dir) + "\t" + Escape(outcome.message) + "\n";
        break;
    }
  }
  FUZZ_CHECK(Same(kelo::parseBuildReport(written), report));
  return 0;
}
