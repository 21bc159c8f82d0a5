#include "gateway/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kelo {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Records every wait instead of sleeping.
struct RecordedWaits {
  std::vector<nanoseconds> waits;
  ScopedRetryWaitForTest scope{[this](CallContext*, nanoseconds d) -> Status {
    waits.push_back(d);
    return {};
  }};
};

TEST(RetryWithBackoff, AttemptCountsAndOutcome) {
  const struct {
    int max_attempts;
    int fail_first;  // attempts that fail before one succeeds (-1: all fail)
    bool non_retry;
    int want_attempts;
    bool want_ok;
  } cases[] = {
      {3, 0, false, 1, true},   {3, 1, false, 2, true},    {3, -1, false, 3, false},
      {0, -1, false, 1, false}, {-5, -1, false, 1, false}, {3, -1, true, 1, false},
      {1, -1, false, 1, false},
  };
  for (const auto& c : cases) {
    RecordedWaits rec;
    int calls = 0;
    Status s = retryWithBackoff(nullptr, c.max_attempts, seconds(1), [&]() -> Status {
      ++calls;
      if (c.fail_first >= 0 && calls > c.fail_first) return {};
      Error e("attempt " + std::to_string(calls) + " failed");
      return Fail(c.non_retry ? nonRetryError(e) : e);
    });
    EXPECT_EQ(calls, c.want_attempts) << c.max_attempts << " " << c.fail_first;
    EXPECT_EQ(s.has_value(), c.want_ok);
    EXPECT_EQ(rec.waits.size(), static_cast<size_t>(c.want_attempts - 1));
    if (!s) {
      // The last error comes back unchanged, with no count or prefix.
      EXPECT_EQ(s.error().message(), "attempt " + std::to_string(calls) + " failed");
      EXPECT_EQ(s.error().non_retry(), c.non_retry);
    }
  }
}

TEST(RetryWithBackoff, WaitsDoubleWithBoundedJitter) {
  RecordedWaits rec;
  for (int run = 0; run < 200; ++run) {
    (void)retryWithBackoff(nullptr, 3, seconds(1), [] { return Status(Fail("x")); });
  }
  ASSERT_EQ(rec.waits.size(), 400u);
  bool jitter_varies = false;
  for (size_t i = 0; i < rec.waits.size(); ++i) {
    const nanoseconds base = i % 2 == 0 ? seconds(1) : seconds(2);
    const nanoseconds jitter = rec.waits[i] - base;
    EXPECT_GE(jitter, milliseconds(0));
    EXPECT_LE(jitter, milliseconds(199));
    EXPECT_EQ(jitter % milliseconds(1), nanoseconds(0)) << "whole milliseconds";
    if (rec.waits[i] != rec.waits[0] && i % 2 == 0) jitter_varies = true;
  }
  EXPECT_TRUE(jitter_varies);
}

TEST(RetryWithBackoff, JitterCoversItsRange) {
  int lo = 1000, hi = -1;
  for (int i = 0; i < 20000; ++i) {
    const int j = retryJitterMs();
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 199);
}

TEST(RetryWithBackoff, ExpiredContextRunsNoAttempt) {
  CallContext ctx(CallContext::Clock::now() - milliseconds(1));
  int calls = 0;
  Status s = retryWithBackoff(&ctx, 3, seconds(1), [&] {
    ++calls;
    return Status();
  });
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
  EXPECT_TRUE(s.error().Is(errDeadlineExceeded()));
}

TEST(RetryWithBackoff, DeadlineDuringWaitReturnsContextError) {
  // Real waiting: the context's deadline cuts the 1 s backoff short.
  auto ctx = CallContext::WithTimeout(milliseconds(50));
  int calls = 0;
  Status s = retryWithBackoff(&ctx, 3, seconds(1), [&] {
    ++calls;
    return Status(Fail("attempt failed"));
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
}

TEST(RetryWithBackoff, CancelDuringWait) {
  auto ctx = CallContext::WithTimeout(seconds(30));
  int calls = 0;
  ScopedRetryWaitForTest wait([](CallContext* c, nanoseconds) -> Status {
    c->Cancel();
    return c->Wait(seconds(5));
  });
  Status s = retryWithBackoff(&ctx, 3, seconds(1), [&] {
    ++calls;
    return Status(Fail("attempt failed"));
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context canceled");
}

TEST(RetryWithBackoff, DeadlineBeforeSecondAttempt) {
  // The wait returns normally but the deadline has passed by then: no second attempt.
  auto ctx = CallContext::WithTimeout(milliseconds(20));
  ScopedRetryWaitForTest wait([](CallContext*, nanoseconds) -> Status {
    std::this_thread::sleep_for(milliseconds(30));
    return {};
  });
  int calls = 0;
  Status s = retryWithBackoff(&ctx, 3, seconds(1), [&] {
    ++calls;
    return Status(Fail("attempt failed"));
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
}

}  // namespace
}  // namespace kelo
