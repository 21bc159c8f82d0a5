#pragma once
// The agent's logger: no levels, one message per call, each message written whole under the
// logger's lock, a line end added unless the message has one. Thread-safe.

#include <mutex>
#include <string>
#include <string_view>

#include "base/writer.h"

namespace kelo {

class Logger {
 public:
  // with_date: put "YYYY/MM/DD hh:mm:ss " (local time) in front of each message.
  Logger(Writer* out, bool with_date) : out_(out), with_date_(with_date) {}

  void SetOutput(Writer* out);
  void SetDatePrefix(bool with_date);
  // Writes msg, adding "\n" unless it already ends with one.
  void Log(std::string_view msg);
  // Writes the parts separated by one blank, then "\n".
  void LogLine(std::initializer_list<std::string_view> parts);

 private:
  std::mutex mu_;
  Writer* out_;
  bool with_date_;
};

// The process-wide logger. It starts on standard error with the date prefix.
Logger& ProcessLogger();
inline void Log(std::string_view msg) { ProcessLogger().Log(msg); }
inline void LogLine(std::initializer_list<std::string_view> parts) {
  ProcessLogger().LogLine(parts);
}

}  // namespace kelo
