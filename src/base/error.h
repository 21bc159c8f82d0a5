#pragma once
// Errors are values: a message, an optional cause chain (so callers can test for a sentinel
// with Is) and a mark that tells the retry loop not to try again.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kelo {

class Error {
 public:
  // An error with the given text and no cause.
  explicit Error(std::string message);

  // "prefix: <cause text>", keeping the cause testable with Is.
  static Error Wrap(std::string_view prefix, const Error& cause);
  // "<cause text>: detail", keeping the cause testable with Is (for sentinel errors).
  static Error WithDetail(const Error& cause, std::string_view detail);
  // The same text as the cause, marked so that retryWithBackoff returns it at once.
  static Error NonRetry(const Error& cause);

  const std::string& message() const { return node_->message; }
  // True when this error or any error it wraps is `target` (the same value, not the same text).
  bool Is(const Error& target) const;
  // Only the outermost error carries the mark that matters to the retry loop.
  bool non_retry() const { return node_->non_retry; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    bool non_retry = false;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(prefix, cause));
}

// Text of the last OS error for errno value `err` (strerror, as the error texts show it).
std::string ErrnoText(int err);
// "op path: strerror" in the style of the OS error texts the agent prints.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace kelo
