#pragma once
// The retry policy of every gateway operation: up to maxAttempts tries under one CallContext,
// waiting baseDelay * 2^i plus 0 to 199 ms of jitter after the i-th failure. An attempt ends
// the loop at once by returning an error made with nonRetryError.

#include <chrono>
#include <functional>

#include "base/error.h"
#include "gateway/call_context.h"

namespace kelo {

// Marks err as final: its text is unchanged.
inline Error nonRetryError(const Error& err) { return Error::NonRetry(err); }

// ctx may be null: then waits are plain sleeps and there is no deadline.
Status retryWithBackoff(CallContext* ctx, int maxAttempts, std::chrono::nanoseconds baseDelay,
                        const std::function<Status()>& attempt);

// A whole number of milliseconds from 0 to 199, from a generator seeded once per process.
int retryJitterMs();

// Replaces how retryWithBackoff waits, for the scope of a test. The function gets the context
// (maybe null) and the wait and returns the context's error when the wait was cut short.
using RetryWaitFunc = std::function<Status(CallContext*, std::chrono::nanoseconds)>;
class ScopedRetryWaitForTest {
 public:
  explicit ScopedRetryWaitForTest(RetryWaitFunc wait);
  ~ScopedRetryWaitForTest();
  ScopedRetryWaitForTest(const ScopedRetryWaitForTest&) = delete;
};

}  // namespace kelo
