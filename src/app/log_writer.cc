#include "app/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelo {
Result<int> CombinedLogWriter::OpenLogFile() {
  const int fd = ::open(kLogFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Fail(PathError("open", kLogFileName, errno));
  return fd;
}

WriteResult CombinedLogWriter::Write(std::string_view data) {
  {
    std::lock_guard lock(stdout_mu_);
    WriteResult r = stdout_.Write(data);
    if (r.error || r.n != data.size()) return r;
  }
  std::lock_guard lock(file_mu_);
  if (fd_ < 0) return {data.size(), std::nullopt};
  return WriteAllToFd(fd_, data);
}

void CombinedLogWriter::Close() {
  std::lock_guard lock(file_mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kelo
