#include "gradle/build_report.h"

namespace kelo {
namespace {

std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    switch (field[++i]) {
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:  // not an escape of ours: kept as written
        out.push_back('\\');
        out.push_back(field[i]);
    }
  }
  return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t')) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

}  // namespace

BuildReport parseBuildReport(std::string_view text) {
  BuildReport report;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
    const std::vector<std::string_view> f = SplitTabs(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    if (f.size() == 2 && f[0] == "charset") {
      report.charset = Unescape(f[1]);
    } else if (f.size() == 2 && f[0] == "project") {
      report.projects.push_back(Unescape(f[1]));
    } else if (f.size() == 2 && (f[0] == "graphed" || f[0] == "empty")) {
      const auto kind =
          f[0] == "graphed" ? ProjectOutcome::Kind::kGraphed : ProjectOutcome::Kind::kEmpty;
      report.outcomes.try_emplace(Unescape(f[1]), ProjectOutcome{kind, ""});
    } else if (f.size() == 5 && f[0] == "unresolved") {
      report.unresolved.push_back({Unescape(f[1]), Unescape(f[2]), Unescape(f[3]), Unescape(f[4])});
    } else if (f.size() == 3 && f[0] == "failed") {
      report.outcomes.try_emplace(Unescape(f[1]),
                                  ProjectOutcome{ProjectOutcome::Kind::kFailed, Unescape(f[2])});
    }
  }
  return report;
}

}  // namespace kelo
