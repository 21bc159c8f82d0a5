#pragma once
// Writers for tests: one that keeps what it is given (and each call apart), one that fails, and
// a scope that points the process logger at a capture.

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/writer.h"

namespace kelo::testing {

// Keeps every write; thread-safe. fail_from: the write with this index (from 0) and all later
// ones take nothing and fail.
class CaptureWriter : public Writer {
 public:
  explicit CaptureWriter(size_t fail_from = SIZE_MAX) : fail_from_(fail_from) {}
  WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (calls_.size() >= fail_from_) {
      calls_.emplace_back();
      return {0, Error("write refused")};
    }
    calls_.emplace_back(data);
    text_.append(data);
    return {data.size(), std::nullopt};
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  size_t fail_from_;
  std::string text_;
  std::vector<std::string> calls_;
};

// Points the process logger at a capture without date prefix for the scope; afterwards it
// writes to standard error with the date again, as it does at start-up.
class ScopedProcessLog {
 public:
  ScopedProcessLog() {
    ProcessLogger().SetOutput(&capture_);
    ProcessLogger().SetDatePrefix(false);
  }
  ~ScopedProcessLog() {
    ProcessLogger().SetOutput(&StderrWriter());
    ProcessLogger().SetDatePrefix(true);
  }
  std::string text() { return capture_.text(); }

 private:
  CaptureWriter capture_;
};

}  // namespace kelo::testing
