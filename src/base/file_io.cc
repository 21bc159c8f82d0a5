#include "base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "base/writer.h"

namespace kelo {

Result<std::string> ReadWholeFile(const std::string& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", path, errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

Status WriteWholeFile(const std::string& path, std::string_view data, int extra_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0644);
  if (fd < 0 && errno == ELOOP && (extra_flags & O_NOFOLLOW) != 0) {
    return Fail(StrCat("refusing to write through a symbolic link: ", path));
  }
  if (fd < 0) return Fail(PathError("open", path, errno));
  const WriteResult written = WriteAllToFd(fd, data);
  const int close_rc = ::close(fd);
  if (written.error) return Fail(*written.error);
  if (close_rc != 0) return Fail(PathError("close", path, errno));
  return {};
}

}  // namespace kelo
