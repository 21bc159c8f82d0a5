/*
 * Implements the deadline and cancel flag that one gateway operation shares: Wait sleeps on the
 * condition variable that Cancel signals, then asks Err whether the operation may go on.
 */
#include "gateway/call_context.h"

namespace kelo {

const Error& errDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

const Error& errCanceled() {
  static const Error e("context canceled");
  return e;
}

namespace {
std::optional<CallContext::Clock::duration>& timeoutOverride() {
  static std::optional<CallContext::Clock::duration> d;
  return d;
}
}  // namespace

CallContext CallContext::WithTimeout(Clock::duration timeout) {
  return CallContext(Clock::now() + timeoutOverride().value_or(timeout));
}

ScopedCallTimeoutForTest::ScopedCallTimeoutForTest(CallContext::Clock::duration timeout) {
  timeoutOverride() = timeout;
}
ScopedCallTimeoutForTest::~ScopedCallTimeoutForTest() { timeoutOverride().reset(); }

void CallContext::Cancel() {
  {
    std::lock_guard lock(mu_);
    canceled_ = true;
  }
  cv_.notify_all();
}

std::optional<Error> CallContext::Err() const {
  std::lock_guard lock(mu_);
  if (canceled_) return errCanceled();
  if (Clock::now() >= deadline_) return errDeadlineExceeded();
  return std::nullopt;
}

Status CallContext::Wait(Clock::duration d) {
  const auto until = Clock::now() + d;
  std::unique_lock lock(mu_);
  // Waits to the nearer time: with d of 5 s and 2 s left it wakes after 2 s and Err reports the
  // deadline. The predicate keeps spurious wakeups from ending the wait.
  cv_.wait_until(lock, std::min(until, deadline_), [&] { return canceled_; });
  // Err locks mu_ itself, and one thread must not lock a std::mutex twice.
  lock.unlock();
  if (auto err = Err()) return Fail(*err);
  return {};
}

}  // namespace kelo
