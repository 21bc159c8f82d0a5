#include "base/error.h"

#include <cstring>

namespace kelo {

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}})) {}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.message();
  return Error(std::make_shared<Node>(Node{std::move(text), cause.node_}));
}

Error Error::WithDetail(const Error& cause, std::string_view detail) {
  std::string text = cause.message();
  text += ": ";
  text += detail;
  return Error(std::make_shared<Node>(Node{std::move(text), cause.node_}));
}

Error Error::NonRetry(const Error& cause) {
  return Error(std::make_shared<Node>(Node{cause.message(), cause.node_, true}));
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  std::string s(text);
  // The OS texts read in lower case inside wrapped errors ("no such file or directory").
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return Error(std::move(text));
}

}  // namespace kelo
