#include "base/logger.h"

#include <ctime>

namespace kelo {
namespace {

std::string DatePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

}  // namespace

void Logger::SetOutput(Writer* out) {
  std::lock_guard lock(mu_);
  out_ = out;
}

void Logger::SetDatePrefix(bool with_date) {
  std::lock_guard lock(mu_);
  with_date_ = with_date;
}

void Logger::Log(std::string_view msg) {
  std::lock_guard lock(mu_);
  std::string line = with_date_ ? DatePrefix() : std::string();
  line.append(msg);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  (void)out_->Write(line);  // A failed log write is reported nowhere.
}

void Logger::LogLine(std::initializer_list<std::string_view> parts) {
  std::string msg;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) msg.push_back(' ');
    msg.append(p);
    first = false;
  }
  msg.push_back('\n');
  Log(msg);
}

Logger& ProcessLogger() {
  static Logger* logger = new Logger(&StderrWriter(), true);
  return *logger;
}

}  // namespace kelo
