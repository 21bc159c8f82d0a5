#pragma once
// Byte sinks: a Write either takes all bytes or reports how many it took and why it stopped.

#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kelo {

struct WriteResult {
  size_t n = 0;
  std::optional<Error> error;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own, retrying short writes and EINTR.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view data) override;

 private:
  int fd_;
};

// Writes all of data to fd; returns the bytes written and an error when fewer.
WriteResult WriteAllToFd(int fd, std::string_view data);

// Process-wide writers for standard output and standard error.
Writer& StdoutWriter();
Writer& StderrWriter();

}  // namespace kelo
