#pragma once
// The deadline under which one gateway operation runs: every attempt, every wait between
// attempts and every HTTP exchange of the operation share it. Cancel may be called from any
// thread; the rest belongs to the thread that runs the operation.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace kelo {

// "context deadline exceeded" and "context canceled": the same values every time, so callers
// can test wrapped transport errors with Error::Is.
const Error& errDeadlineExceeded();
const Error& errCanceled();

class CallContext {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CallContext(Clock::time_point deadline) : deadline_(deadline) {}
  // A context whose deadline is timeout from now (or the test override, see below).
  static CallContext WithTimeout(Clock::duration timeout);
  CallContext(const CallContext&) = delete;

  Clock::time_point deadline() const { return deadline_; }
  void Cancel();
  bool Done() const { return Err().has_value(); }
  // Why the context is done, or nothing while it is still live.
  std::optional<Error> Err() const;
  // Sleeps for d; returns the context's error as soon as it is done before d is up.
  Status Wait(Clock::duration d);

 private:
  const Clock::time_point deadline_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool canceled_ = false;
};

// Gives every CallContext made with WithTimeout this timeout instead, for the scope of a test,
// so deadline behaviour can be shown in milliseconds.
class ScopedCallTimeoutForTest {
 public:
  explicit ScopedCallTimeoutForTest(CallContext::Clock::duration timeout);
  ~ScopedCallTimeoutForTest();
  ScopedCallTimeoutForTest(const ScopedCallTimeoutForTest&) = delete;
};

}  // namespace kelo
